#include "ardvex/cloud/cloud_request.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ardvex/testing/fake_cloud.hpp"

namespace ardvex::cloud {
namespace {

using nlohmann::json;

TEST(CloudRequest, FollowsTheRequestConventions) {
  ardvex::testing::FakeCloud cloud;
  cloud.set_email_code("a@b.c", "123456");
  auto answer = call_cloud(cloud.base_url(), {.path = "/auth/email-otp/send-verification-otp",
                                              .body = json{{"type", "sign-in"}, {"email", "a@b.c"}},
                                              .origin = true});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"email":"a@b.c","type":"sign-in"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Origin"), cloud.base_url());
  EXPECT_EQ(seen[0].header("User-Agent"), "");
  EXPECT_EQ(seen[0].header("Cookie"), "");
  EXPECT_EQ(seen[0].header("x-api-key"), "");
  EXPECT_EQ(seen[0].header("Authorization"), "");

  ASSERT_TRUE(
      call_cloud(cloud.base_url(), {.path = "/nothing", .credential = Credential::ApiKey, .secret = "k"})
          .error()
          .status == 404);
  const auto get = cloud.requests().back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.header("x-api-key"), "k");
  EXPECT_EQ(get.header("Origin"), "");
  EXPECT_EQ(get.body, "");
}

TEST(CloudRequest, MapsFailuresToStatusAndText) {
  ardvex::testing::FakeCloud cloud;
  struct Case {
    int status;
    std::string body;
    std::uint16_t mapped_status;
    std::string text;
  };
  const Case cases[] = {
      {404, "<html>gone</html>", 404, std::string(kLoginServiceAbnormal)},
      {401, R"({"error":{"message":"密钥已失效"}})", 401, "密钥已失效"},
      {429, R"({"error":"slow"})", 429, std::string(kLoginServiceAbnormal)},
      {400, R"({"message":"top-level only"})", 400, std::string(kLoginServiceAbnormal)},
      {500, R"({"error":{"message":7}})", 500, std::string(kLoginServiceAbnormal)},
      {503, "", 503, std::string(kLoginServiceAbnormal)},
  };
  for (const Case& c : cases) {
    cloud.add_override("/x", c.status, c.body);
    auto answer = call_cloud(cloud.base_url(), {.path = "/x"});
    ASSERT_FALSE(answer.has_value()) << c.status;
    EXPECT_EQ(answer.error().body, c.body);
    const MappedCloudError mapped = map_cloud_http_error(answer.error());
    EXPECT_EQ(mapped.status, c.mapped_status);
    EXPECT_EQ(mapped.text, c.text);
  }
  // A redirect is an answer like any other, and is not followed.
  cloud.add_override("/x", 302, "");
  auto redirected = call_cloud(cloud.base_url(), {.path = "/x", .body = json::object()});
  ASSERT_TRUE(redirected.has_value());
  EXPECT_EQ(redirected->status, 302);
}

TEST(CloudRequest, NoAnswerMapsToUnreachable) {
  auto answer = call_cloud("http://127.0.0.1:9", {.path = "/v1/account"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().status, 0);
  EXPECT_FALSE(answer.error().transport_error.empty());
  const MappedCloudError mapped = map_cloud_http_error(answer.error());
  EXPECT_EQ(mapped.status, 0);
  EXPECT_EQ(mapped.text, kCannotReachCloud);
}

TEST(CloudRequest, TimeLimitCoversAServiceThatNeverAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const auto start = std::chrono::steady_clock::now();
  auto answer = call_cloud(base, {.path = "/v1/account", .time_limit = std::chrono::seconds(1)});
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(listener);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().status, 0);
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(CloudRequest, StringMembersOrTheLoginText) {
  const json body = {{"token", "t"}, {"n", 1}, {"nil", nullptr}};
  EXPECT_EQ(json_str_field_or_login_error(body, "token").value(), "t");
  for (const char* name : {"n", "nil", "missing"}) {
    auto value = json_str_field_or_login_error(body, name);
    ASSERT_FALSE(value.has_value()) << name;
    EXPECT_EQ(value.error().message, kLoginServiceAbnormal);
  }
  EXPECT_FALSE(json_str_field_or_login_error(json::array({"token"}), "token").has_value());
  EXPECT_FALSE(answer_json_or_login_error({200, "<html/>"}).has_value());
  EXPECT_TRUE(answer_json_or_login_error({200, "{}"}).has_value());
}

}  // namespace
}  // namespace ardvex::cloud
