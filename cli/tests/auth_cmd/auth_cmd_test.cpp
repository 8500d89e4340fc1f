// The `auth` commands in this process, against the fake cloud in a private
// HOME: what they print, what they send and what they leave on disk.
#include "commands/auth_cmd/auth_cmd.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/base_url.hpp"
#include "ardvex/cloud/identity.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::cli::auth_cmd {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::DevicePollAnswer;

class FakeClock final : public cloud::PollClock {
 public:
  std::chrono::steady_clock::time_point now() override { return start_ + elapsed_; }
  void sleep(std::chrono::seconds duration) override { elapsed_ += duration; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::seconds elapsed_{0};
};

struct Outcome {
  CommandResult<> result;
  std::string out;
  std::string err;
};

class CliAuth : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(kCloudUrlEnv.data(), cloud_.base_url().c_str(), 1); }

  template <class F>
  Outcome run(const std::string& input, F&& command) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const AuthStreams io{&in, &out, &err};
    Outcome r{command(io), {}, {}};
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  Outcome email_login(const std::string& input) {
    return run(input, [](const AuthStreams& io) { return run_email_code_login(io); });
  }
  Outcome device_login(bool json) {
    return run("", [&](const AuthStreams& io) {
      return run_device_code_login(json, io,
                                   {&clock_, [&](const std::string& url) { opened_.push_back(url); }, {}});
    });
  }
  Outcome status(bool json) {
    return run("", [&](const AuthStreams& io) { return print_auth_status(json, io); });
  }
  void store_auth(const records::Auth& auth) {
    ASSERT_TRUE(cloud::write_auth_in(*resolve_active_profile_dir(), auth).has_value());
  }
  // A live key on the fake cloud, stored as the active profile's sign-in.
  std::string sign_in_with_live_key() {
    cloud_.set_email_code("me@x.io", "1");
    Outcome r = email_login("me@x.io\n1\n");
    EXPECT_TRUE(r.result.has_value());
    return cloud::load_stored_api_key().value_or("");
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::FakeCloud cloud_;
  FakeClock clock_;
  std::vector<std::string> opened_;
};

TEST_F(CliAuth, EmailCodeSignInEndToEnd) {
  cloud_.set_email_code("me@x.io", "424242");
  const Outcome r = email_login("  me@x.io  \n424242\n");
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
  EXPECT_EQ(r.out, "邮箱: 验证码已发送至 me@x.io\n验证码: ✓ 已登录 me@x.io\n");
  EXPECT_EQ(current_profile_name().value(), cloud::account_profile_name("me@x.io"));
  EXPECT_EQ(cloud::load_auth()->email, "me@x.io");
  EXPECT_EQ(cloud_.requests_to("/auth/email-otp/send-verification-otp")[0].body,
            R"({"email":"me@x.io","type":"sign-in"})");
}

TEST_F(CliAuth, WrongCodesAreRetriedTwiceThenTheServiceTextEndsIt) {
  cloud_.set_email_code("me@x.io", "424242");
  const Outcome r = email_login("me@x.io\n1\n\n3\n");
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().message(), "invalid code");
  EXPECT_NE(r.out.find("验证码不对，请重试（1/3）\n"), std::string::npos);
  EXPECT_NE(r.out.find("验证码不对，请重试（2/3）\n"), std::string::npos);
  EXPECT_EQ(r.out.find("（3/3）"), std::string::npos);
  const auto checks = cloud_.requests_to("/auth/sign-in/email-otp");
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[1].body, R"({"email":"me@x.io","otp":""})");
  EXPECT_FALSE(cloud::load_auth().has_value());
}

TEST_F(CliAuth, EmailSignInStopsAtTheFirstServerFailureOrBadAddress) {
  cloud_.set_email_code("me@x.io", "1");
  cloud_.add_override("/auth/sign-in/email-otp", 500, R"({"error":{"message":"内部错误"}})");
  const Outcome failed = email_login("me@x.io\n1\n1\n");
  ASSERT_FALSE(failed.result.has_value());
  EXPECT_EQ(failed.result.error().message(), "内部错误");
  EXPECT_EQ(cloud_.requests_to("/auth/sign-in/email-otp").size(), 1u);

  const Outcome malformed = email_login("not-an-address\n");
  EXPECT_EQ(malformed.result.error().message(), kEmailMalformed);
  const Outcome empty_input = email_login("");
  EXPECT_EQ(empty_input.result.error().message(), kEmailMalformed);
}

TEST_F(CliAuth, DeviceSignInJsonLines) {
  cloud_.script_device_polls({{400, R"({"error":"authorization_pending"})"}}, "dev@x.io");
  const Outcome r = device_login(true);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
  const std::string base = cloud_.base_url();
  EXPECT_EQ(r.out, "{\"stage\":\"pending\",\"user_code\":\"WXYZ-1234\",\"verification_uri\":\"" + base +
                       "/device\",\"verification_uri_complete\":\"" + base +
                       "/device?user_code=WXYZ-1234\"}\n{\"email\":\"dev@x.io\",\"stage\":\"done\"}\n");
  EXPECT_TRUE(opened_.empty()) << "the desktop opens the page itself";
  EXPECT_EQ(cloud::load_auth()->email, "dev@x.io");
}

TEST_F(CliAuth, DeviceSignInFailures) {
  struct Case {
    std::vector<DevicePollAnswer> polls;
    std::string device_email;
    std::string text;
  };
  const Case cases[] = {
      {{{403, R"({"error":"access_denied"})"}}, "dev@x.io", "授权被拒绝"},
      {{{400, R"({"error":"expired_token"})"}}, "dev@x.io", "授权码已过期，请重新登录"},
      {{{503, "down"}}, "dev@x.io", "登录服务返回异常，请稍后重试"},
      {{}, "not-an-email", "云端未返回有效邮箱，登录中止"},
  };
  for (const Case& c : cases) {
    cloud_.script_device_polls(c.polls, c.device_email);
    const Outcome r = device_login(true);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().message(), c.text);
    const auto newline = r.out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(r.out.starts_with("{\"stage\":\"pending\"")) << r.out;
    EXPECT_EQ(r.out.substr(newline + 1), "{\"message\":\"" + c.text + "\",\"stage\":\"error\"}\n");
  }
  // A failed code request prints no line at all.
  cloud_.add_override("/auth/device/code", 500, "");
  const Outcome early = device_login(true);
  ASSERT_FALSE(early.result.has_value());
  EXPECT_EQ(early.out, "");
}

TEST_F(CliAuth, DeviceSignInTextShowsThePlainAddressAndOpensTheCompleteOne) {
  cloud_.set_device_code_body(
      R"({"device_code":"d","user_code":"AB-CD","verification_uri":"https://v.example/device",)"
      R"("verification_uri_complete":"https://v.example/device?c=AB-CD","expires_in":59,"interval":3})");
  cloud_.script_device_polls({}, "dev@x.io");
  const Outcome r = device_login(false);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
  EXPECT_EQ(r.out,
            "请在浏览器打开并输入授权码：\n  地址: https://v.example/device\n  授权码: AB-CD\n"
            "（等待授权中，最多 0 分钟…）\n✓ 已登录 dev@x.io\n");
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://v.example/device?c=AB-CD"}));
}

TEST_F(CliAuth, StatusReports) {
  EXPECT_EQ(status(true).out, "{\"logged_in\":false}\n");
  EXPECT_EQ(status(false).out, "未登录（`ardvex auth login`）\n");

  sign_in_with_live_key();
  struct Case {
    std::optional<std::string> subscription;
    std::string json;
    std::string text;
  };
  const std::string missing = "  （云端账号信息暂不可用：离线或登录已过期）\n";
  const Case cases[] = {
      {R"({"plan":"pro","available":12,"expiresAt":"2027-01-01"})",
       R"({"available":12.0,"email":"me@x.io","expiresAt":"2027-01-01","logged_in":true,"plan":"pro"})",
       "  套餐: pro · 可用算力: 12 小时\n"},
      {R"({"plan":"free","available":0.5,"expiresAt":1767225600})",
       R"({"available":0.5,"email":"me@x.io","expiresAt":1767225600,"logged_in":true,"plan":"free"})",
       "  套餐: free · 可用算力: 0.5 小时\n"},
      {R"({"plan":"pro"})",
       R"({"available":null,"email":"me@x.io","expiresAt":null,"logged_in":true,"plan":"pro"})", missing},
      {std::nullopt, R"({"available":null,"email":"me@x.io","expiresAt":null,"logged_in":true,"plan":null})",
       missing},
  };
  for (const Case& c : cases) {
    cloud_.set_subscription(c.subscription);
    EXPECT_EQ(status(true).out, c.json + "\n");
    EXPECT_EQ(status(false).out, "已登录: me@x.io\n" + c.text);
  }
  // A revoked key: signed in, without account details.
  cloud_.add_override("/v1/account", 401, R"({"error":{"message":"revoked"}})", 2);
  EXPECT_EQ(status(true).out, "{\"email\":\"me@x.io\",\"logged_in\":true}\n");
  EXPECT_EQ(status(false).out, "已登录: me@x.io\n" + missing);
  // An empty token is signed in, but nothing is asked of the service.
  store_auth({"me@x.io", "", "kid"});
  const auto before = cloud_.requests().size();
  EXPECT_EQ(status(true).out, "{\"email\":\"me@x.io\",\"logged_in\":true}\n");
  EXPECT_EQ(cloud_.requests().size(), before);
}

TEST_F(CliAuth, LogoutRevokesThenRemoves) {
  const std::string key = sign_in_with_live_key();
  Outcome r = run("", [](const AuthStreams& io) { return run_logout(io); });
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(r.out, "✓ 已退出登录：me@x.io\n");
  EXPECT_TRUE(cloud_.key(key)->revoked);
  EXPECT_FALSE(fs::exists(cloud::auth_file_in(*resolve_active_profile_dir())));
  r = run("", [](const AuthStreams& io) { return run_logout(io); });
  EXPECT_EQ(r.out, "当前未登录\n");

  // Without a key id no request is made.
  store_auth({"me@x.io", "k", std::nullopt});
  const auto before = cloud_.requests().size();
  r = run("", [](const AuthStreams& io) { return run_logout(io); });
  EXPECT_EQ(r.out, "✓ 已退出登录：me@x.io\n");
  EXPECT_EQ(cloud_.requests().size(), before);

  // Offline: a warning, and the sign-in is still removed.
  store_auth({"me@x.io", "k", "kid"});
  ::setenv(kCloudUrlEnv.data(), "http://127.0.0.1:9", 1);
  r = run("", [](const AuthStreams& io) { return run_logout(io); });
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(
      r.err,
      "提示：服务端凭证吊销失败（连不上云端，请检查网络后重试）；已清除本地登录态，可在网页端手动吊销。\n");
  EXPECT_FALSE(cloud::load_auth().has_value());

  // A damaged file counts as signed out and stays.
  std::ofstream(cloud::auth_file_in(*resolve_active_profile_dir())) << "{";
  r = run("", [](const AuthStreams& io) { return run_logout(io); });
  EXPECT_EQ(r.out, "当前未登录\n");
  EXPECT_TRUE(fs::exists(cloud::auth_file_in(*resolve_active_profile_dir())));
}

TEST_F(CliAuth, HandoffToken) {
  const auto handoff = [this] {
    return run("", [](const AuthStreams& io) { return print_handoff_token(io); });
  };
  EXPECT_EQ(handoff().result.error().message(), kNotSignedInForHandoff);
  const std::string key = sign_in_with_live_key();
  Outcome r = handoff();
  ASSERT_TRUE(r.result.has_value());
  EXPECT_TRUE(r.out.starts_with("ott-")) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  const auto sent = cloud_.requests_to("/auth/one-time-token/generate").back();
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.header("x-api-key"), key);
  EXPECT_EQ(sent.header("Origin"), "");

  cloud_.add_override("/auth/one-time-token/generate", 200, R"({"token":""})");
  EXPECT_EQ(handoff().result.error().message(), "登录服务返回异常，请稍后重试");
  store_auth({"me@x.io", "", "kid"});
  EXPECT_EQ(handoff().result.error().message(), kNotSignedInForHandoff);
}

}  // namespace
}  // namespace ardvex::cli::auth_cmd
