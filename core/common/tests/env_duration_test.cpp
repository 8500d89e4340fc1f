#include "ardvex/common/env_duration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ardvex/testing/env_setting.hpp"

namespace {

using std::chrono::milliseconds;
constexpr const char* kName = "ARDVEX_TEST_DURATION";

// Runs `read` with the variable set to `value`, or unset.
template <class Read>
milliseconds with_value(std::optional<const char*> value, Read read) {
  ::unsetenv(kName);
  if (!value) return read();
  const ardvex::testing::EnvSetting setting(kName, *value);
  return read();
}

TEST(CommonEnvDuration, MillisecondsFallBackOnAnythingButAWholeNumberInRange) {
  struct DurationCase {
    std::optional<const char*> value;
    long long expected;
  };
  const DurationCase cases[] = {
      {std::nullopt, 3000}, {"", 3000},  {"250", 250},    {"0", 3000}, {"-5", 3000},
      {"1.5", 3000},        {"12ms", 3000}, {" 40", 3000}, {"99999999999", 3000}, {"10", 10},
  };
  for (const auto& c : cases) {
    const auto got = with_value(c.value, [] {
      return ardvex::platform::env_milliseconds(kName, milliseconds(3000), milliseconds(1));
    });
    EXPECT_EQ(got.count(), c.expected) << (c.value ? *c.value : "<unset>");
  }
}

TEST(CommonEnvDuration, ScaledIntervalsKeepAPositiveFactorAndAtLeastAMillisecond) {
  struct ScaleCase {
    std::optional<const char*> value;
    long long expected;
  };
  const ScaleCase cases[] = {
      {std::nullopt, 2000}, {"0.1", 200},  {"2", 4000}, {"0", 2000},       {"-1", 2000},
      {"nan", 2000},        {"inf", 2000}, {"x", 2000}, {"0.0000001", 2}, {"0.1s", 2000},
  };
  for (const auto& c : cases) {
    const auto got = with_value(c.value, [] { return ardvex::platform::env_scaled(kName, milliseconds(2000)); });
    EXPECT_EQ(got.count(), c.expected) << (c.value ? *c.value : "<unset>");
  }
  const ardvex::testing::EnvSetting tiny(kName, "0.001");
  EXPECT_EQ(ardvex::platform::env_scaled(kName, milliseconds(1)).count(), 1) << "never below 1 ms";
}

}  // namespace
