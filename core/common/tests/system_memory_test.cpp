#include "ardvex/common/system_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardvex::platform {
namespace {

TEST(CommonSystemMemory, ParsesMeminfo) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<SystemMemory> expected;
  };
  const std::vector<Case> cases = {
      {"usual", "MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    8192000 kB\n",
       SystemMemory{16384000ull * 1024, 8192000ull * 1024}},
      {"any order, no unit", "MemAvailable: 2\nMemTotal: 4", SystemMemory{4096, 2048}},
      {"zero available", "MemTotal: 4 kB\nMemAvailable: 0 kB\n", SystemMemory{4096, 0}},
      {"total zero", "MemTotal: 0 kB\nMemAvailable: 1 kB\n", std::nullopt},
      {"available missing", "MemTotal: 4 kB\nMemFree: 1 kB\n", std::nullopt},
      {"total missing", "MemAvailable: 1 kB\n", std::nullopt},
      {"key only as a prefix", "MemTotalX: 4 kB\nMemAvailable: 1 kB\n", std::nullopt},
      {"no number", "MemTotal: kB\nMemAvailable: 1 kB\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_meminfo(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->total_bytes, c.expected->total_bytes) << c.name;
    EXPECT_EQ(got->available_bytes, c.expected->available_bytes) << c.name;
  }
}

TEST(CommonSystemMemory, ReadsThisMachine) {
  const auto real = read_system_memory();
  ASSERT_TRUE(real);
  EXPECT_GT(real->total_bytes, 0u);
  EXPECT_LE(real->available_bytes, real->total_bytes);
}

}  // namespace
}  // namespace ardvex::platform
