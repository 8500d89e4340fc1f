// The last-load-error slot and the expected download size.
#include "engine/last_load_error.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/expected_size.hpp"

namespace ardvex::cli {
namespace {

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The slot is process-wide, so its behaviours are checked in one test, in order.
TEST(CliLastLoadError, KeepsOnlyTheLatestFailure) {
  clear_last_load_error();
  EXPECT_EQ(get_last_load_error(), std::nullopt);

  const std::uint64_t before_first = now_ms();
  set_last_load_error("a:1b", "模型加载失败");
  const std::optional<LastLoadError> first = get_last_load_error();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->model, "a:1b");
  EXPECT_EQ(first->error, "模型加载失败");
  EXPECT_GE(first->at_ms, before_first);

  const std::uint64_t before_second = now_ms();
  set_last_load_error("b:2b", "out of memory");
  const std::optional<LastLoadError> second = get_last_load_error();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->model, "b:2b");
  EXPECT_EQ(second->error, "out of memory");
  EXPECT_GE(second->at_ms, before_second);
  EXPECT_LE(second->at_ms, now_ms());

  // A successful load empties it.
  clear_last_load_error();
  EXPECT_EQ(get_last_load_error(), std::nullopt);

  // Readers on other threads always see a whole record, never a mix of two.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto r = get_last_load_error();
        if (r && !((r->model == "x" && r->error == std::string(200, 'x')) ||
                   (r->model == "y" && r->error == std::string(300, 'y')))) {
          ++torn;
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    if (i % 2 == 0) {
      set_last_load_error("x", std::string(200, 'x'));
    } else {
      set_last_load_error("y", std::string(300, 'y'));
    }
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  clear_last_load_error();
}

struct Blob {
  std::uint64_t size;
};

TEST(CliLastLoadError, ExpectedSizeSumSaturates) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  const struct {
    std::vector<Blob> blobs;
    std::uint64_t total;
  } cases[] = {
      {{}, 0},
      {{{5}}, 5},
      {{{1}, {2}, {3}}, 6},
      {{{kMax - 1}, {1}}, kMax},
      {{{kMax - 1}, {2}}, kMax},
      {{{kMax}, {kMax}, {7}}, kMax},
      {{{kMax / 2 + 1}, {kMax / 2 + 1}, {0}}, kMax},
  };
  for (const auto& tc : cases) EXPECT_EQ(expected_blobs_total_bytes(tc.blobs), tc.total);
}

}  // namespace
}  // namespace ardvex::cli
