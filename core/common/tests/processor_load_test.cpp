#include "ardvex/common/processor_load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/common/system_info.hpp"

namespace ardvex::platform {
namespace {

TEST(CommonProcessorLoad, ParsesTheKernelsCounters) {
  const std::string stat =
      "cpu  100 0 50 1000 5 1 1 0 0 0\n"
      "cpu0 10 2 5 100 3 1 1 4 7 0\n"
      "cpu11 1 0 0 9\n"
      "cpuX 1 2 3 4\n"
      "intr 12345 0 0\n"
      "cpu3 1 2\n";
  const auto ticks = parse_proc_stat(stat);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].cpu, 0u);
  EXPECT_EQ(ticks[0].busy, 10u + 2 + 5 + 1 + 1 + 4);  // guest time is already within user
  EXPECT_EQ(ticks[0].total, ticks[0].busy + 100 + 3);
  EXPECT_EQ(ticks[1].cpu, 11u);
  EXPECT_EQ(ticks[1].busy, 1u);
  EXPECT_EQ(ticks[1].total, 10u);

  // A name with spaces and parentheses; utime 40 and stime 2.
  EXPECT_EQ(parse_own_ticks("77 (a) b (c) R 1 77 77 0 -1 4194560 100 0 0 0 40 2 0 0 20 0 9 0"), 42u);
  EXPECT_EQ(parse_own_ticks("77 (x) R 1 2"), std::nullopt);
  EXPECT_EQ(parse_own_ticks("no parenthesis"), std::nullopt);
}

TEST(CommonProcessorLoad, CountsTheProcessorsOthersLeaveFree) {
  // Four processors, 100 ticks each over the window; `busy` ticks per processor after.
  const auto readings = [](std::vector<uint64_t> busy) {
    std::vector<ProcessorTicks> out;
    for (unsigned cpu = 0; cpu < busy.size(); ++cpu) out.push_back({cpu, 1000 + busy[cpu], 5000 + 100});
    return out;
  };
  const std::vector<ProcessorTicks> before = {{0, 1000, 5000}, {1, 1000, 5000}, {2, 1000, 5000}, {3, 1000, 5000}};
  struct Case {
    const char* name;
    std::vector<uint64_t> busy;
    std::vector<unsigned> usable;
    uint64_t own;
    unsigned free;
  };
  const std::vector<Case> cases = {
      {"quiet", {0, 0, 0, 0}, {0, 1, 2, 3}, 0, 4},
      {"one busy loop", {100, 0, 0, 0}, {0, 1, 2, 3}, 0, 3},
      {"our own threads do not count", {100, 100, 100, 0}, {0, 1, 2, 3}, 300, 4},
      {"ours and one other", {100, 100, 100, 0}, {0, 1, 2, 3}, 200, 3},
      {"a loop outside our processors", {100, 0, 0, 0}, {1, 2, 3}, 0, 3},
      {"less than half a processor", {20, 20, 0, 0}, {0, 1, 2, 3}, 0, 4},
      {"halves add up", {50, 50, 50, 0}, {0, 1, 2, 3}, 0, 2},
      {"everything taken", {100, 100, 100, 100}, {0, 1, 2, 3}, 0, 0},
      {"a processor the kernel does not list", {0, 0, 0, 0}, {0, 9}, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(free_processors_between(before, readings(c.busy), c.usable, c.own), c.free) << c.name;
  }
  // Unreadable or stale counters leave every usable processor to the job.
  EXPECT_EQ(free_processors_between({}, {}, {0, 1}, 0), 2u);
  EXPECT_EQ(free_processors_between(before, before, {0, 1, 2, 3}, 0), 4u);
}

TEST(CommonProcessorLoad, ReadsThisMachine) {
  const auto free = free_usable_processors(std::chrono::milliseconds(20));
  ASSERT_TRUE(free.has_value());
  EXPECT_LE(*free, usable_cpu_count());
}

}  // namespace
}  // namespace ardvex::platform
