// `ardvex auth` as a real process in a private HOME against the fake cloud:
// sign-in by e-mail code through standard input and by device code, the
// status report, the sign-out, and the browser hand-over (a stand-in
// `xdg-open` on PATH that records its arguments).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/cloud/device_login.hpp"
#include "ardvex/cloud/identity.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;
using ardvex::testing::read_file;
using ardvex::testing::DevicePollAnswer;

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

class CliAuthProcess : public ::testing::Test {
 protected:
  CliAuthProcess() {
    const fs::path script = tools_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record().string() << "'\n";
    ::chmod(script.c_str(), 0755);
  }
  ChildResult ardvex(const std::vector<std::string>& args,
                     const std::optional<std::string>& input = std::nullopt) {
    std::map<std::string, std::optional<std::string>> env;
    env["HOME"] = home_.path().string();
    env["ARDVEX_PARENT_PID"] = std::nullopt;
    env["ARDVEX_CLOUD_URL"] = cloud_.base_url();
    env["ARDVEX_DEVICE_NAME"] = "process-box";
    env["PATH"] = tools_.path().string() + ":/usr/bin:/bin";
    // Device sign-in polls at least 3 s apart: 0.6 s here, its expiry alike.
    env[cloud::kDeviceLoginTimeScaleEnv] = "0.2";
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args, env, input);
  }
  fs::path record() const { return tools_.path() / "opened.txt"; }
  fs::path account_dir(const std::string& email) const {
    return home_.data_root() / "profiles" / cloud::account_profile_name(email);
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::TempDir tools_;
  ardvex::testing::FakeCloud cloud_;
};

TEST_F(CliAuthProcess, EmailSignInStatusAndSignOut) {
  cloud_.set_email_code("me@x.io", "424242");
  ChildResult login = ardvex({"auth", "login"}, "me@x.io\n000000\n424242\n");
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out,
            "邮箱: 验证码已发送至 me@x.io\n验证码: 验证码不对，请重试（1/3）\n验证码: ✓ 已登录 me@x.io\n");

  const fs::path auth = account_dir("me@x.io") / "auth.json";
  struct stat st {};
  ASSERT_EQ(::stat(auth.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto stored = nlohmann::json::parse(read_file(auth));
  const auto keys = cloud_.keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(stored, (nlohmann::json{{"email", "me@x.io"}, {"token", keys[0].key}, {"key_id", keys[0].id}}));
  EXPECT_EQ(keys[0].device, "process-box");
  EXPECT_EQ(read_file(home_.data_root() / "active_profile"), cloud::account_profile_name("me@x.io"));

  ChildResult status = ardvex({"auth", "status", "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            R"({"available":12.0,"email":"me@x.io","expiresAt":"2027-01-01","logged_in":true,"plan":"pro"})"
            "\n");

  ChildResult handoff = ardvex({"auth", "handoff-token"});
  ASSERT_EQ(handoff.status, 0) << handoff.err;
  EXPECT_TRUE(handoff.out.starts_with("ott-"));

  ChildResult logout = ardvex({"auth", "logout"});
  ASSERT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "✓ 已退出登录：me@x.io\n");
  EXPECT_TRUE(cloud_.key(keys[0].key)->revoked);
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_EQ(ardvex({"auth", "status", "--json"}).out, "{\"logged_in\":false}\n");

  ChildResult no_token = ardvex({"auth", "handoff-token"});
  EXPECT_EQ(no_token.status, 1);
  EXPECT_NE(no_token.err.find("Error: 未登录——先 `ardvex auth login`"), std::string::npos) << no_token.err;
}

TEST_F(CliAuthProcess, DeviceSignInWithJsonLines) {
  ChildResult login = ardvex({"auth", "login", "--device", "--json"});
  ASSERT_EQ(login.status, 0) << login.err;
  const auto lines = json_lines(login.out);
  ASSERT_EQ(lines.size(), 2u) << login.out;
  EXPECT_EQ(lines[0]["stage"], "pending");
  EXPECT_EQ(lines[0]["user_code"], "WXYZ-1234");
  EXPECT_EQ(lines[1], (nlohmann::json{{"email", "device@example.com"}, {"stage", "done"}}));
  EXPECT_TRUE(fs::exists(account_dir("device@example.com") / "auth.json"));
  EXPECT_FALSE(fs::exists(record())) << "with --json the desktop opens the page";
}

TEST_F(CliAuthProcess, DeviceSignInDeniedEndsWithAnErrorLine) {
  cloud_.script_device_polls({{403, R"({"error":"access_denied"})"}}, "device@example.com");
  ChildResult login = ardvex({"auth", "login", "--device", "--json"});
  EXPECT_EQ(login.status, 1);
  const auto lines = json_lines(login.out);
  ASSERT_EQ(lines.size(), 2u) << login.out;
  EXPECT_EQ(lines[1], (nlohmann::json{{"message", "授权被拒绝"}, {"stage", "error"}}));
  EXPECT_NE(login.err.find("Error: 授权被拒绝"), std::string::npos) << login.err;
  EXPECT_TRUE(cloud_.keys().empty());
}

TEST_F(CliAuthProcess, DeviceSignInExpiresLocally) {
  cloud_.set_device_code_body(
      R"({"device_code":"d","user_code":"U","verification_uri":"https://v.example","expires_in":1,"interval":1})");
  ChildResult login = ardvex({"auth", "login", "--device"});
  EXPECT_EQ(login.status, 1);
  EXPECT_NE(login.out.find("（等待授权中，最多 0 分钟…）"), std::string::npos) << login.out;
  EXPECT_NE(login.err.find("Error: 授权超时，请重新登录"), std::string::npos) << login.err;
  EXPECT_TRUE(cloud_.requests_to("/auth/device/token").empty());
}

TEST_F(CliAuthProcess, BrowserGetsOnlyHttpsOrLocalAddresses) {
  struct Case {
    std::string complete;
    bool opened;
  };
  const Case cases[] = {
      {cloud_.base_url() + "/device?user_code=U", true},
      {"https://v.example/device?user_code=U", true},
      {"http://v.example/device?user_code=U", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    fs::remove(record());
    const nlohmann::json body = {{"device_code", "d"},
                                 {"user_code", "U"},
                                 {"verification_uri", "https://v.example/device"},
                                 {"verification_uri_complete", c.complete},
                                 {"expires_in", 1},
                                 {"interval", 3}};
    cloud_.set_device_code_body(body.dump());
    ChildResult login = ardvex({"auth", "login", "--device"});
    EXPECT_EQ(login.status, 1);
    EXPECT_NE(login.out.find("  地址: https://v.example/device\n"), std::string::npos) << login.out;
    if (c.opened) {
      // The browser starts on its own; the sign-in does not wait for it.
      EXPECT_TRUE(serve::testing::eventually([&] { return read_file(record()) == c.complete + "\n"; }))
          << read_file(record());
    } else {
      EXPECT_FALSE(fs::exists(record())) << c.complete;
    }
  }
}

}  // namespace
}  // namespace ardvex::cli
