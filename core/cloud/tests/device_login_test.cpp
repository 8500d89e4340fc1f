#include "ardvex/cloud/device_login.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ardvex/testing/fake_cloud.hpp"

namespace ardvex::cloud {
namespace {

using ardvex::testing::DevicePollAnswer;
using nlohmann::json;

// Time that moves only when the loop sleeps.
class FakeClock final : public PollClock {
 public:
  std::chrono::steady_clock::time_point now() override { return start_ + elapsed_; }
  void sleep(std::chrono::seconds duration) override {
    sleeps.push_back(duration.count());
    elapsed_ += duration;
  }
  std::vector<long> sleeps;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::seconds elapsed_{0};
};

DevicePollAnswer pending() {
  return {400, R"({"error":"authorization_pending"})"};
}
DevicePollAnswer slow_down() {
  return {400, R"({"error":"slow_down"})"};
}

DeviceCode code_with(std::uint64_t interval, std::uint64_t expires_in) {
  return {"dev", "USER", "https://v", "https://v?c", expires_in, interval};
}

TEST(CloudDeviceLogin, TakesTheCodeAnswerByItsRules) {
  ardvex::testing::FakeCloud cloud;
  struct Case {
    json extra;
    std::uint64_t expires_in;
    std::uint64_t interval;
    std::string complete;
  };
  const Case cases[] = {
      {{{"expires_in", 1800}, {"interval", 1}, {"verification_uri_complete", "https://v?c=1"}},
       600,
       3,
       "https://v?c=1"},
      {{{"expires_in", 59}, {"interval", 7}, {"verification_uri_complete", ""}}, 59, 7, "https://v"},
      {json::object(), 600, 5, "https://v"},
      {{{"expires_in", 12.5}, {"interval", -4}, {"verification_uri_complete", 3}}, 600, 5, "https://v"},
      {{{"expires_in", "60"}, {"interval", "9"}}, 600, 5, "https://v"},
  };
  for (const Case& c : cases) {
    json body = {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri", "https://v"}};
    body.update(c.extra);
    cloud.set_device_code_body(body.dump());
    auto code = request_device_code(cloud.base_url());
    ASSERT_TRUE(code.has_value()) << body.dump();
    EXPECT_EQ(code->expires_in, c.expires_in) << body.dump();
    EXPECT_EQ(code->interval, c.interval) << body.dump();
    EXPECT_EQ(code->verification_uri_complete, c.complete) << body.dump();
  }
  EXPECT_EQ(cloud.requests().back().body, R"({"client_id":"ardvex-cli"})");
  EXPECT_EQ(cloud.requests().back().header("Origin"), cloud.base_url());

  cloud.set_device_code_body(R"({"device_code":"d","verification_uri":"https://v"})");
  auto incomplete = request_device_code(cloud.base_url());
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error().message, kLoginServiceAbnormal);
}

TEST(CloudDeviceLogin, SlowDownStretchesTheIntervalUpToAMinute) {
  ardvex::testing::FakeCloud cloud;
  cloud.script_device_polls({slow_down(), slow_down(), slow_down(), slow_down()}, "a@b.c");
  FakeClock clock;
  auto token = wait_for_device_token(cloud.base_url(), code_with(5, 600), clock);
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(clock.sleeps, (std::vector<long>{5, 10, 15, 20, 25}));

  cloud.script_device_polls({slow_down(), pending()}, "a@b.c");
  FakeClock near_cap;
  ASSERT_TRUE(wait_for_device_token(cloud.base_url(), code_with(58, 600), near_cap).has_value());
  EXPECT_EQ(near_cap.sleeps, (std::vector<long>{58, 60, 60}));
  const auto polls = cloud.requests_to("/auth/device/token");
  EXPECT_EQ(
      polls.back().body,
      R"({"client_id":"ardvex-cli","device_code":"dev","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
}

TEST(CloudDeviceLogin, RefusalsAndFailuresEndTheWait) {
  struct Case {
    DevicePollAnswer answer;
    std::string text;
  };
  const Case cases[] = {
      {{400, R"({"error":"authorization_pending access_denied"})"}, ""},
      {{400, R"({"error":"expired_token"})"}, std::string(kDeviceCodeExpired)},
      {{403, R"({"error":"access_denied"})"}, std::string(kDeviceLoginDenied)},
      {{400, R"({"error":"invalid_grant"})"}, std::string(kDeviceLoginFailed)},
      {{503, R"({"error":{"message":"维护中"}})"}, "维护中"},
      {{200, R"({"token_type":"Bearer"})"}, std::string(kLoginServiceAbnormal)},
  };
  for (const Case& c : cases) {
    ardvex::testing::FakeCloud cloud;
    cloud.script_device_polls({c.answer}, "a@b.c");
    FakeClock clock;
    auto token = wait_for_device_token(cloud.base_url(), code_with(3, 600), clock);
    if (c.text.empty()) {
      // Pending wins over a later word; the next poll gets the token.
      EXPECT_TRUE(token.has_value()) << c.answer.body;
      EXPECT_EQ(cloud.requests_to("/auth/device/token").size(), 2u);
      continue;
    }
    ASSERT_FALSE(token.has_value()) << c.answer.body;
    EXPECT_EQ(token.error().message, c.text);
    EXPECT_EQ(cloud.requests_to("/auth/device/token").size(), 1u) << "no retry";
  }
}

TEST(CloudDeviceLogin, LocalDeadlineIsTestedAfterEachSleep) {
  ardvex::testing::FakeCloud cloud;
  cloud.script_device_polls(std::vector<DevicePollAnswer>(10, pending()), "a@b.c");
  FakeClock clock;
  auto token = wait_for_device_token(cloud.base_url(), code_with(3, 10), clock);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message, kDeviceLoginTimedOut);
  EXPECT_EQ(clock.sleeps, (std::vector<long>{3, 3, 3, 3}));
  EXPECT_EQ(cloud.requests_to("/auth/device/token").size(), 3u);
}

}  // namespace
}  // namespace ardvex::cloud
