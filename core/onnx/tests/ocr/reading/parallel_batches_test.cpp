#include "ocr/reading/parallel_batches.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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
    for (size_t b = 0; b < kBatches; ++b)
      EXPECT_EQ(runs[b].load(), 1) << "batch " << b << ", threads " << threads;
  }
}

TEST(OnnxOcrParallelBatches, NoBatchesAskNothing) {
  int asked = 0;
  const StopCheck count = [&] { return ++asked > 100; };
  SharedStop stop(count);
  auto done = run_batches(
      0, 8, [](size_t) -> OnnxResult<void> { return {}; }, stop);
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

// On one thread the order shows: the heaviest waiting piece first, equal
// ones in the order given, and a piece given by another waits with the rest
// by its own weight.
TEST(OnnxOcrParallelBatches, TheHeaviestWaitingPieceIsTakenFirst) {
  const StopCheck never;
  SharedStop stop(never);
  std::vector<size_t> ran;
  auto done = run_pieces(
      {{0, 1.0f}, {1, 5.0f}, {2, 3.0f}, {3, 5.0f}, {4, 2.0f}}, 1,
      [&](size_t id) -> OnnxResult<MorePieces> {
        ran.push_back(id);
        // The first piece gives one heavier than any left, and one lighter.
        if (id == 1) return MorePieces{{10, 4.0f}, {11, 0.5f}};
        return MorePieces();
      },
      stop);
  ASSERT_TRUE(done) << done.error().context;
  EXPECT_TRUE(done->has_value());
  EXPECT_EQ(ran, (std::vector<size_t>{1, 3, 10, 2, 4, 0, 11}));
}

// Pieces give a second one once they have run, some of them while other
// threads already wait with nothing to do: every piece, first or given, runs
// once, and a given one only after the piece that gave it.
TEST(OnnxOcrParallelBatches, GivenPiecesRunOnceAfterThePieceThatGaveThem) {
  for (size_t threads : {size_t{1}, size_t{3}, size_t{16}}) {
    constexpr size_t kPieces = 30;
    std::vector<std::atomic<int>> runs(2 * kPieces);
    std::vector<std::atomic<bool>> given_too_early(kPieces);
    std::vector<WorkPiece> pieces;
    for (size_t i = 0; i < kPieces; ++i) pieces.push_back({i, static_cast<float>(i % 7)});
    const StopCheck never;
    SharedStop stop(never);
    auto done = run_pieces(
        pieces, threads,
        [&](size_t id) -> OnnxResult<MorePieces> {
          ++runs[id];
          if (id >= kPieces) {
            if (runs[id - kPieces].load() != 1) given_too_early[id - kPieces] = true;
            return MorePieces();
          }
          // Pieces of odd number give theirs; the light ones give a heavy one.
          if (id % 2 == 0) return MorePieces();
          return MorePieces{{kPieces + id, 10.0f - static_cast<float>(id % 7)}};
        },
        stop);
    ASSERT_TRUE(done) << done.error().context;
    EXPECT_TRUE(done->has_value()) << threads;
    for (size_t id = 0; id < 2 * kPieces; ++id) {
      const int expected = id < kPieces || id % 2 == 1 ? 1 : 0;
      EXPECT_EQ(runs[id].load(), expected) << "piece " << id << ", threads " << threads;
      if (id < kPieces) {
        EXPECT_FALSE(given_too_early[id].load()) << "piece " << id << ", threads " << threads;
      }
    }
  }
}

// A stop asked before a given piece ends the run there too, and a failing
// given piece is the run's error.
TEST(OnnxOcrParallelBatches, GivenPiecesAreStoppedAndFailAsTheFirstOnes) {
  int asked = 0;
  const StopCheck third = [&] { return ++asked >= 3; };
  SharedStop stop(third);
  std::vector<size_t> ran;
  auto stopped = run_pieces(
      {{0, 1.0f}}, 1,
      [&](size_t id) -> OnnxResult<MorePieces> {
        ran.push_back(id);
        return MorePieces{{id + 1, 1.0f}};
      },
      stop);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->has_value());
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(asked, 3);

  const StopCheck never;
  SharedStop go_on(never);
  auto failed = run_pieces(
      {{0, 1.0f}, {1, 1.0f}}, 2,
      [&](size_t id) -> OnnxResult<MorePieces> {
        if (id == 7) return fail(OnnxErrc::Run, "given piece broke");
        if (id == 0) return MorePieces{{7, 1.0f}};
        return MorePieces();
      },
      go_on);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().context.find("given piece broke"), std::string::npos) << failed.error().context;
}

}  // namespace
}  // namespace ardvex::onnx::ocr
