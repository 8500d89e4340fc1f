#include "ardvex/cloud/base_url.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "test_env.hpp"

namespace ardvex::cloud {
namespace {

TEST(CloudBaseUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    std::string input;
    std::optional<std::string> accepted;  // nothing: refused
  };
  const Case cases[] = {
      {"https://cloud.example///", "https://cloud.example"},
      {"https://cloud.example/api/", "https://cloud.example/api"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://localhost", "http://localhost"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
      {"http://[::1]/base", "http://[::1]/base"},
      {"HTTPS://cloud.example", std::nullopt},
      {"http://LOCALHOST", std::nullopt},
      {"http://localhost.evil.com", std::nullopt},
      {"http://127.0.0.10", std::nullopt},
      {"http://192.168.1.2", std::nullopt},
      {"ftp://cloud.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = check_cloud_base_url(c.input);
    if (c.accepted) {
      ASSERT_TRUE(result.has_value()) << c.input;
      EXPECT_EQ(*result, *c.accepted);
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error().kind, CloudErrc::Address);
      std::string trimmed = c.input;
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
      EXPECT_EQ(result.error().message, std::string(kBaseAddressRefused) + trimmed);
    }
  }
}

class CloudBaseUrlResolve : public ::testing::Test {
 protected:
  void write_config(const std::string& text) {
    const auto dir = home_.data_root() / "profiles" / "default";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "config.toml") << text;
  }
  ardvex::testing::TempHome home_;
  testing::EnvGuard env_;
};

TEST_F(CloudBaseUrlResolve, EnvironmentWinsEvenWhenEmpty) {
  write_config("cloud_url = \"https://from-config.example\"\n");
  env_.set(kCloudUrlEnv, "https://from-env.example//");
  EXPECT_EQ(resolve_cloud_base_url().value(), "https://from-env.example");
  env_.set(kCloudUrlEnv, "");
  auto empty = resolve_cloud_base_url();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, std::string(kBaseAddressRefused));
}

TEST_F(CloudBaseUrlResolve, ConfigurationAndItsDefault) {
  env_.set(kCloudUrlEnv, std::nullopt);
  EXPECT_EQ(resolve_cloud_base_url().value(), default_config().cloud_url);
  EXPECT_TRUE(default_config().cloud_url.starts_with("https://"));
  write_config("cloud_url = \"http://localhost:7000/api/\"\n");
  EXPECT_EQ(resolve_cloud_base_url().value(), "http://localhost:7000/api");
  write_config("cloud_url = \"http://10.0.0.5\"\n");
  EXPECT_EQ(resolve_cloud_base_url().error().message, std::string(kBaseAddressRefused) + "http://10.0.0.5");
}

TEST_F(CloudBaseUrlResolve, UnreadableConfigurationFailsWithItsOwnText) {
  env_.set(kCloudUrlEnv, std::nullopt);
  write_config("cloud_url = [\n");
  auto result = resolve_cloud_base_url();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, CloudErrc::Config);
  EXPECT_TRUE(result.error().message.starts_with("配置解析失败: ")) << result.error().message;
}

}  // namespace
}  // namespace ardvex::cloud
