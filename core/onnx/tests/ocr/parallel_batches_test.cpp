#include "ocr/parallel_batches.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

TEST(OnnxOcrParallelBatches, EveryBatchRunsOnceWhateverTheThreads) {
  for (size_t threads : {size_t{1}, size_t{3}, size_t{16}}) {
    constexpr size_t kBatches = 40;
    std::vector<std::atomic<int>> runs(kBatches);
    const StopCheck never;
    SharedStop stop(never);
    auto done = run_batches(
        kBatches, threads,
        [&](size_t b) -> OnnxResult<void> {
          ++runs[b];
          return {};
        },
        stop);
    ASSERT_TRUE(done) << done.error().context;
    EXPECT_TRUE(done->has_value()) << threads;
    for (size_t b = 0; b < kBatches; ++b) EXPECT_EQ(runs[b].load(), 1) << "batch " << b << ", threads " << threads;
  }
}

TEST(OnnxOcrParallelBatches, NoBatchesAskNothing) {
  int asked = 0;
  const StopCheck count = [&] { return ++asked > 100; };
  SharedStop stop(count);
  auto done = run_batches(0, 8, [](size_t) -> OnnxResult<void> { return {}; }, stop);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->has_value());
  EXPECT_EQ(asked, 0);
}

// The caller's check is asked from several threads, one at a time (it need
// not be thread-safe), and never again once it said stop.
TEST(OnnxOcrParallelBatches, AStopEndsTheRunAndIsAskedNoMore) {
  int asked = 0;  // deliberately not atomic: the asks must not overlap
  const StopCheck fifth = [&] { return ++asked >= 5; };
  SharedStop stop(fifth);
  std::atomic<int> ran{0};
  auto done = run_batches(
      200, 8,
      [&](size_t) -> OnnxResult<void> {
        ++ran;
        return {};
      },
      stop);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->has_value());
  EXPECT_EQ(asked, 5);
  EXPECT_EQ(ran.load(), 4);
  EXPECT_TRUE(stop());
  EXPECT_EQ(asked, 5);
}

TEST(OnnxOcrParallelBatches, AFailedOrThrowingBatchIsTheRunsError) {
  const StopCheck never;
  for (bool throws : {false, true}) {
    SharedStop stop(never);
    std::atomic<int> ran{0};
    auto done = run_batches(
        50, 1,
        [&](size_t b) -> OnnxResult<void> {
          ++ran;
          if (b != 7) return {};
          if (throws) throw std::runtime_error("line 7 broke");
          return fail(OnnxErrc::Run, "line 7 broke");
        },
        stop);
    ASSERT_FALSE(done) << throws;
    EXPECT_EQ(done.error().kind, OnnxErrc::Run);
    EXPECT_NE(done.error().context.find("line 7 broke"), std::string::npos) << done.error().context;
    // On one thread nothing starts after the failure.
    EXPECT_EQ(ran.load(), 8) << throws;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
