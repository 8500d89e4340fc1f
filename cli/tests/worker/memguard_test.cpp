// The memory guard's modes, floors and messages.
#include "engine/memguard.hpp"

#include <gtest/gtest.h>

#include "ardvex/common/config.hpp"

namespace ardvex::cli {
namespace {

constexpr uint64_t GiB = kGiB;

MemoryGuardInputs inputs(const char* mode, uint64_t total, uint64_t available,
                         std::optional<double> max_gb = std::nullopt) {
  Config config = default_config();
  config.memory_guard = mode;
  config.memory_guard_max_gb = max_gb;
  return {config, MemorySnapshot{total, available}};
}

TEST(CliMemguard, ParsesModes) {
  struct Case {
    const char* text;
    std::optional<double> max_gb;
    MemoryGuardMode expected;
  };
  const Case cases[] = {
      {"  CUSTOM \t", 12.0, {MemoryGuardKind::Custom, 12884901888ull}},
      {"\u3000custom\u3000", 0.5, {MemoryGuardKind::Custom, GiB / 2}},
      {"custom", std::nullopt, {MemoryGuardKind::Strict, 0}},
      {"custom", 0.0, {MemoryGuardKind::Strict, 0}},
      {"custom", -3.0, {MemoryGuardKind::Strict, 0}},
      {"BaLaNcEd", std::nullopt, {MemoryGuardKind::Balanced, 0}},
      {"off", std::nullopt, {MemoryGuardKind::Off, 0}},
      {"Relaxed", std::nullopt, {MemoryGuardKind::Relaxed, 0}},
      {"whatever", std::nullopt, {MemoryGuardKind::Strict, 0}},
      {"", std::nullopt, {MemoryGuardKind::Strict, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_memory_guard_mode(c.text, c.max_gb), c.expected) << c.text;
}

TEST(CliMemguard, HeadroomByMode) {
  // 16 GiB total, 6 GiB free, a 4 GiB model: need 5.2 GiB.
  struct Case {
    const char* mode;
    bool passes;
  };
  const Case cases[] = {{"off", true}, {"relaxed", true}, {"balanced", true}, {"strict", false}};
  for (const auto& c : cases) {
    const auto r = memory_guard_check_with("m", 4 * GiB, inputs(c.mode, 16 * GiB, 6 * GiB));
    EXPECT_EQ(r.has_value(), c.passes) << c.mode;
    if (!r) {
      EXPECT_EQ(r.error(),
                "无法加载模型 m（约需 5.2GB）：当前可用内存仅 6.0GB、还需为系统保留 "
                "3.2GB，内存不足。建议关闭占用内存较大的其它"
                "程序、或重启电脑后再试；也可改用更小的模型，或在设置中降低「内存护栏」档位。");
    }
  }
  // Exactly need plus reserve passes even in strict: 4 GiB * 1.3 + 3.2 GiB.
  const uint64_t need = static_cast<uint64_t>(static_cast<double>(4 * GiB) * 1.3);
  const uint64_t reserve = static_cast<uint64_t>(static_cast<double>(16 * GiB) * 0.2);
  EXPECT_TRUE(memory_guard_check_with("m", 4 * GiB, inputs("strict", 16 * GiB, need + reserve)).has_value());
  EXPECT_FALSE(
      memory_guard_check_with("m", 4 * GiB, inputs("strict", 16 * GiB, need + reserve - 1)).has_value());
}

TEST(CliMemguard, CustomLimitAndPhysicalFloor) {
  EXPECT_TRUE(memory_guard_check_with("m", 12 * GiB, inputs("custom", 64 * GiB, 60 * GiB, 12.0)).has_value());
  const auto over = memory_guard_check_with("m", 12 * GiB + 1, inputs("custom", 64 * GiB, 60 * GiB, 12.0));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(),
            "无法加载模型 m：其约 12.0GB 超过你设置的可加载上限 12.0GB。可用 `ardvex config set "
            "memory-guard-max-gb <GB>` "
            "调高上限（custom 档更精细上限仅 CLI 支持），或换更小的模型。");

  // Under 1 GiB free nothing loads, not even 0 bytes, and the text has no model part.
  const uint64_t low = GiB * 9 / 10;
  for (const char* mode : {"relaxed", "balanced", "strict"}) {
    const auto r = memory_guard_check_with("", 0, inputs(mode, 8 * GiB, low));
    ASSERT_FALSE(r.has_value()) << mode;
    EXPECT_EQ(
        r.error(),
        "本机内存不足以安全加载该模型（当前可用 0.9GB / 总 8.0GB）——强行加载可能使系统卡死。请换更小的模型，"
        "或关闭占内存的其它程序、重启电脑后再试。");
  }
  EXPECT_TRUE(memory_guard_check_with("", 0, inputs("off", 8 * GiB, low)).has_value());
  // A model at the physical cap (13 GiB counts as large: margin 2 GiB).
  const auto cap = memory_guard_check_with("big", 11 * GiB, inputs("relaxed", 13 * GiB, 12 * GiB));
  ASSERT_FALSE(cap.has_value());
  EXPECT_NE(
      cap.error().find(
          "无法加载模型 big：本机内存不足以安全加载该模型（模型约 11.0GB · 当前可用 12.0GB / 总 13.0GB）"),
      std::string::npos);
}

TEST(CliMemguard, UnreadableInputs) {
  // No configuration: strict. No memory: the guard steps aside.
  MemoryGuardInputs broken{std::unexpected(Error<ConfigErrc>{ConfigErrc::Parse, "bad"}),
                           MemorySnapshot{16 * GiB, 6 * GiB}};
  EXPECT_FALSE(memory_guard_check_with("m", 4 * GiB, broken).has_value());
  broken.memory.reset();
  EXPECT_TRUE(memory_guard_check_with("m", 4 * GiB, broken).has_value());
  EXPECT_EQ(memory_guard_precheck_with("m", 4 * GiB, broken), std::nullopt);
}

TEST(CliMemguard, PrecheckAndListingTest) {
  EXPECT_EQ(memory_guard_precheck_with("m", 4 * GiB, inputs("balanced", 16 * GiB, 6 * GiB)), std::nullopt);
  EXPECT_TRUE(memory_guard_precheck_with("m", 4 * GiB, inputs("strict", 16 * GiB, 6 * GiB)).has_value());
  EXPECT_TRUE(memory_guard_precheck_with("m", 15 * GiB, inputs("relaxed", 16 * GiB, 15 * GiB)).has_value());
  EXPECT_EQ(memory_guard_precheck_with("m", 0, inputs("strict", 16 * GiB, 0)), std::nullopt);

  EXPECT_TRUE(model_fits_physical_memory_with(0, MemorySnapshot{GiB, 0}));
  EXPECT_TRUE(model_fits_physical_memory_with(5 * GiB, std::nullopt));
  EXPECT_TRUE(model_fits_physical_memory_with(6 * GiB, MemorySnapshot{8 * GiB, 0}));  // cap 6.5 GiB
  EXPECT_FALSE(model_fits_physical_memory_with(6 * GiB + GiB / 2, MemorySnapshot{8 * GiB, 0}));
}

// Reading the memory figures is the platform layer's (CommonSystemMemory).
TEST(CliMemguard, FormatsSizes) {
  EXPECT_EQ(format_gib(GiB * 15 / 2), "7.5GB");
  EXPECT_EQ(format_gib(16 * GiB), "16.0GB");
  EXPECT_EQ(file_size_or_zero("/nonexistent/file"), 0u);
}

}  // namespace
}  // namespace ardvex::cli
