#include "ardvex/cloud/identity.hpp"

#include <gtest/gtest.h>

#include "ardvex/common/profiles.hpp"
#include "siphash.hpp"
#include "test_env.hpp"

namespace ardvex::cloud {
namespace {

TEST(CloudIdentity, DeviceNameFollowsTheVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "ardvex 客户端"},
      {{{"USERNAME", "bob"}}, "bob 的设备"},
      {{{"USER", " alice "}, {"USERNAME", "bob"}}, "alice 的设备"},
      {{{"ARDVEX_DEVICE_NAME", "   "}, {"HOSTNAME", " box-1 "}, {"USER", "alice"}}, "box-1"},
      {{{"ARDVEX_DEVICE_NAME", "my laptop"}, {"HOSTNAME", "box-1"}}, "my laptop"},
      {{{"COMPUTERNAME", "WIN-PC"}, {"USER", "alice"}}, "WIN-PC"},
  };
  for (const Case& c : cases) {
    testing::EnvGuard env;
    for (const char* name : {"ARDVEX_DEVICE_NAME", "HOSTNAME", "COMPUTERNAME", "USER", "USERNAME"}) {
      env.set(name, std::nullopt);
    }
    for (const auto& [name, value] : c.env) env.set(name, value);
    EXPECT_EQ(resolve_device_name(), c.expected);
  }
}

TEST(CloudIdentity, PlausibleEmail) {
  const std::pair<const char*, bool> cases[] = {
      {"  a@b.c  ", true}, {"a@@b", true},  {"ab.c", false}, {"@b.c", false},
      {"a@", false},       {" a@ ", false}, {"", false},     {"@", false},
  };
  for (const auto& [text, plausible] : cases) EXPECT_EQ(is_plausible_email(text), plausible) << text;
}

TEST(CloudIdentity, SipHashMatchesTheReferenceVector) {
  // SipHash-2-4, key 00..0f, message 00..0e, from the algorithm's paper.
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  EXPECT_EQ(detail::siphash(2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message),
            0xa129ca6149be45e5ull);
}

TEST(CloudIdentity, AccountProfileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"a@b.c", "a-b-c-a4f119f84c8fcbf7"},
      {"Alice.Smith+tag@Example.COM", "alice-smith-tag-example-com-2e21ee0625861f71"},
      {"", "-30406ea523c53def"},
      {"用户@例子.中国", "-2fa97e9ec29d4f7c"},
      {"@@@", "-261d7e4b0399d3ec"},
  };
  for (const auto& [email, name] : cases) {
    EXPECT_EQ(account_profile_name(email), name);
    EXPECT_TRUE(validate_profile_name(account_profile_name(email)).has_value()) << email;
  }
  // The hash covers the address as typed, so capitals make another profile.
  EXPECT_NE(account_profile_name("A@b.c"), account_profile_name("a@b.c"));
  const std::string long_name = account_profile_name(std::string(60, 'x') + "@example.com");
  EXPECT_EQ(long_name.size(), 40u + 1 + 16);
  EXPECT_EQ(long_name.substr(0, 41), std::string(40, 'x') + "-");
  EXPECT_TRUE(validate_profile_name(long_name).has_value());
}

}  // namespace
}  // namespace ardvex::cloud
