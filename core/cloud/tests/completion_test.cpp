#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/cloud/account.hpp"
#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/base_url.hpp"
#include "ardvex/cloud/identity.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "test_env.hpp"

namespace ardvex::cloud {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CloudCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set(std::string(kCloudUrlEnv), cloud_.base_url());
    env_.set("ARDVEX_DEVICE_NAME", "test-box");
  }
  // A sign-in token as the e-mail code sign-in would get it.
  std::string sign_in_token(const std::string& email) {
    cloud_.set_email_code(email, "111111");
    return sign_in_with_email_code(cloud_.base_url(), email, "111111").value();
  }
  fs::path profile_dir(const std::string& email) const {
    return home_.data_root() / "profiles" / account_profile_name(email);
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::FakeCloud cloud_;
  testing::EnvGuard env_;
};

TEST_F(CloudCompletion, StoresTheNewKeyInTheAccountProfileAndMakesItActive) {
  int refreshed = 0;
  auto email = finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), std::nullopt,
                                  {.after_sign_in = [&] { ++refreshed; }});
  ASSERT_TRUE(email.has_value()) << email.error().message;
  EXPECT_EQ(*email, "me@x.io");
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(current_profile_name().value(), account_profile_name("me@x.io"));
  const auto keys = cloud_.keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].name, "test-box");
  EXPECT_EQ(keys[0].device, "test-box");
  const auto stored = load_auth();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, (records::Auth{"me@x.io", keys[0].key, keys[0].id}));
  const auto create = cloud_.requests_to("/auth/api-key/create");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].body, R"({"metadata":{"device":"test-box"},"name":"test-box"})");
  EXPECT_EQ(create[0].header("Origin"), cloud_.base_url());
  EXPECT_TRUE(create[0].header("Authorization").starts_with("Bearer signin-"));
}

TEST_F(CloudCompletion, SigningInAgainRevokesThePreviousKey) {
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  const auto keys = cloud_.keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].revoked);
  EXPECT_FALSE(keys[1].revoked);
  EXPECT_EQ(load_stored_api_key(), keys[1].key);
  // The old key is revoked with the new one.
  EXPECT_EQ(cloud_.requests_to("/auth/api-key/delete").back().header("x-api-key"), keys[1].key);
}

TEST_F(CloudCompletion, RefusesAnImplausibleAccountEmailBeforeCreatingAKey) {
  cloud_.set_email_code("@", "1");
  const std::string token = sign_in_with_email_code(cloud_.base_url(), "@", "1").value();
  auto email = finish_cloud_login(cloud_.base_url(), token, std::nullopt);
  ASSERT_FALSE(email.has_value());
  EXPECT_EQ(email.error().message, kInvalidAccountEmail);
  EXPECT_TRUE(cloud_.keys().empty());
  EXPECT_FALSE(load_auth().has_value());
}

TEST_F(CloudCompletion, IncompleteKeyAnswerIsAnAbnormalAnswer) {
  cloud_.add_override("/auth/api-key/create", 200, R"({"key":"k"})");
  auto email = finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io");
  ASSERT_FALSE(email.has_value());
  EXPECT_EQ(email.error().message, kLoginServiceAbnormal);
  EXPECT_FALSE(fs::exists(profile_dir("me@x.io") / "auth.json"));
}

// The profile cannot be made active (its marker is a folder): the new key is
// revoked, and the account profile's file is what it was before.
TEST_F(CloudCompletion, FailedSwitchKeepsThePreviousSignInAndRevokesTheNewKey) {
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  const fs::path auth = profile_dir("me@x.io") / "auth.json";
  const std::string before = read_text(auth);
  const std::string old_key = cloud_.keys()[0].key;

  fs::remove(home_.data_root() / "active_profile");
  fs::create_directories(home_.data_root() / "active_profile" / "x");
  auto email = finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io");
  ASSERT_FALSE(email.has_value());
  EXPECT_EQ(email.error().kind, CloudErrc::Profile);
  EXPECT_EQ(read_text(auth), before);
  const auto keys = cloud_.keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_FALSE(keys[0].revoked) << "the stored key stays valid";
  EXPECT_EQ(keys[0].key, old_key);
  EXPECT_TRUE(keys[1].revoked);

  // Without an earlier sign-in, no file with the revoked key is left.
  auto other = finish_cloud_login(cloud_.base_url(), sign_in_token("new@x.io"), "new@x.io");
  ASSERT_FALSE(other.has_value());
  EXPECT_FALSE(fs::exists(profile_dir("new@x.io") / "auth.json"));
  EXPECT_TRUE(cloud_.keys().back().revoked);
}

TEST_F(CloudCompletion, CarriesACustomServiceAddressIntoANewAccountProfile) {
  ASSERT_TRUE(update_config([](Config& c) { c.cloud_url = "http://localhost:4321"; }).has_value());
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  EXPECT_EQ(load_config().value().cloud_url, "http://localhost:4321");

  // An account profile with an address of its own keeps it.
  ASSERT_TRUE(switch_active_profile("default").has_value());
  ASSERT_TRUE(update_config([](Config& c) { c.cloud_url = "http://localhost:1111"; }).has_value());
  ASSERT_TRUE(switch_active_profile(account_profile_name("me@x.io")).has_value());
  ASSERT_TRUE(update_config([](Config& c) { c.cloud_url = "https://own.example"; }).has_value());
  ASSERT_TRUE(switch_active_profile("default").has_value());
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  EXPECT_EQ(load_config().value().cloud_url, "https://own.example");
}

// A generated API key, a moved port and a hidden endpoint stay in force
// after a sign-in: the engine is reached by no more callers than before.
TEST_F(CloudCompletion, CarriesWhoMayReachTheEngineIntoTheAccountProfile) {
  ASSERT_TRUE(update_config([](Config& c) {
                c.api_key = "k-generated-1";
                c.serve_port = 12345;
                c.allow_local_access = false;
              }).has_value());
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  ASSERT_EQ(current_profile_name().value(), account_profile_name("me@x.io"));
  const Config carried = load_config().value();
  EXPECT_EQ(carried.api_key, "k-generated-1");
  EXPECT_EQ(carried.serve_port, 12345);
  EXPECT_FALSE(carried.allow_local_access);
  EXPECT_EQ(resolve_server_api_key(carried), "k-generated-1");

  // An account profile with settings of its own keeps them.
  ASSERT_TRUE(update_config([](Config& c) {
                c.api_key = "k-account";
                c.serve_port = 23456;
              }).has_value());
  ASSERT_TRUE(switch_active_profile("default").has_value());
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  const Config own = load_config().value();
  EXPECT_EQ(own.api_key, "k-account");
  EXPECT_EQ(own.serve_port, 23456);
}

TEST_F(CloudCompletion, DefaultAddressIsNotCarried) {
  ASSERT_TRUE(finish_cloud_login(cloud_.base_url(), sign_in_token("me@x.io"), "me@x.io").has_value());
  EXPECT_FALSE(fs::exists(profile_dir("me@x.io") / "config.toml"));
}

}  // namespace
}  // namespace ardvex::cloud
