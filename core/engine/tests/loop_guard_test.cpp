#include "ardvex/engine/loop_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ardvex::engine {
namespace {

// Pushes `copies` copies of `block` and returns the push (1-based) that first
// reported a repetition with its trim, if any.
struct Report {
  uint64_t at_push;
  uint64_t trim;
};
std::optional<Report> feed(LoopGuard& guard, const std::vector<uint64_t>& block, int copies) {
  uint64_t pushes = 0;
  for (int c = 0; c < copies; ++c) {
    for (uint64_t id : block) {
      ++pushes;
      const LoopPush r = guard.push(id);
      if (r.repeating) return Report{pushes, r.trim};
    }
  }
  return std::nullopt;
}

std::vector<uint64_t> block_of(uint64_t len, uint64_t base = 100) {
  std::vector<uint64_t> b;
  for (uint64_t i = 0; i < len; ++i) b.push_back(base + i);
  return b;
}

TEST(EngineLoopGuard, ReportsAtTheCompletingCopyWithTrim) {
  struct Case {
    const char* name;
    bool ocr;
    std::vector<uint64_t> block;
    int copies;
    std::optional<uint64_t> at_push;
    uint64_t trim;
  };
  const std::vector<Case> cases = {
      {"pair x48 reaches the span", false, {1, 2}, 48, 96, 94},
      {"pair x47 stays below the span", false, {1, 2}, 47, std::nullopt, 0},
      {"4-block x23 below span", false, block_of(4), 23, std::nullopt, 0},
      {"4-block x24 reported", false, block_of(4), 24, 96, 92},
      {"single token never", false, {7}, 500, std::nullopt, 0},
      {"33-block never (longer than 32)", false, block_of(33), 20, std::nullopt, 0},
      {"32-block needs 4 copies", false, block_of(32), 4, 128, 96},
      {"ocr 32-block needs 24 copies", true, block_of(32), 24, 768, 736},
      {"ocr 32-block x23 not yet", true, block_of(32), 23, std::nullopt, 0},
      {"ocr pair below 512 span", true, {1, 2}, 255, std::nullopt, 0},
      {"ocr pair at 512 span", true, {1, 2}, 256, 512, 510},
  };
  for (const auto& c : cases) {
    LoopGuard guard = c.ocr ? new_ocr_loop_guard() : new_loop_guard();
    const auto got = feed(guard, c.block, c.copies);
    ASSERT_EQ(got.has_value(), c.at_push.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->at_push, *c.at_push) << c.name;
      EXPECT_EQ(got->trim, c.trim) << c.name;
    }
  }
}

TEST(EngineLoopGuard, WindowIsBoundedAndConfigured) {
  LoopGuard def = new_loop_guard();
  EXPECT_EQ(def.max_len(), 192u);
  LoopGuard ocr = new_ocr_loop_guard();
  EXPECT_EQ(ocr.max_len(), 832u);
  for (uint64_t i = 0; i < 5000; ++i) def.push(i);  // no repeats at all
  EXPECT_EQ(def.size(), 192u);
}

TEST(EngineLoopGuard, FewIdsNeverReportAndBrokenLoopsRestartCounting) {
  LoopGuard tiny = new_loop_guard_with(1, 1);
  EXPECT_FALSE(tiny.push(1).repeating);
  EXPECT_FALSE(tiny.push(2).repeating);
  EXPECT_FALSE(tiny.push(1).repeating);
  EXPECT_TRUE(tiny.push(2).repeating);  // four ids: the pair repeated twice

  // A pattern interrupted by one odd id must build its copies up again.
  LoopGuard guard = new_loop_guard();
  ASSERT_FALSE(feed(guard, {1, 2}, 40).has_value());
  EXPECT_FALSE(guard.push(9).repeating);
  const auto again = feed(guard, {1, 2}, 48);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->at_push, 96u);

  // Sign-extended negative ids compare like any other id.
  LoopGuard neg = new_loop_guard();
  const auto m1 = static_cast<uint64_t>(int64_t{-1});
  const auto m2 = static_cast<uint64_t>(int64_t{-2});
  EXPECT_TRUE(feed(neg, {m1, m2}, 48).has_value());
}

}  // namespace
}  // namespace ardvex::engine
