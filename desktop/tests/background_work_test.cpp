// The desktop's own threads: the query lane's bound and order, and what
// shutting down does to runs in flight, saves and runs that must finish.
#include "app/background_work.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ardvex/testing/temp_home.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"

namespace ardvex::desktop {
namespace {

using std::chrono::milliseconds;

bool wait_for(const std::function<bool()>& done, milliseconds timeout = milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// A flood of blocked queries takes no more threads than the bound; the
// rest wait their turn and start in the order they came. The tasks are let
// go one at a time, so each time exactly one thread is free to take the
// next one: which task starts then is the queue's choice alone, not a race
// between threads recording their start.
TEST(DesktopBackgroundWork, AFloodOfQueriesKeepsToTheBoundAndItsOrder) {
  constexpr std::size_t kBound = 3;
  constexpr std::size_t kTasks = 20;
  BackgroundWork work(kBound);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::size_t> started;
  std::vector<bool> released(kTasks, false);
  std::size_t running = 0;
  std::size_t most_running = 0;
  for (std::size_t i = 0; i < kTasks; ++i) {
    work.start_query([&, i] {
      std::unique_lock guard(lock);
      started.push_back(i);
      most_running = std::max(most_running, ++running);
      changed.notify_all();
      changed.wait(guard, [&] { return released[i]; });
      --running;
    });
  }
  const auto wait_for_started = [&](std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return started.size() >= count; });
  };
  ASSERT_TRUE(wait_for_started(kBound));
  {
    std::lock_guard guard(lock);
    std::vector<std::size_t> first = started;
    std::ranges::sort(first);
    EXPECT_EQ(first, (std::vector<std::size_t>{0, 1, 2})) << "the first to come start together";
  }
  EXPECT_EQ(work.query_threads(), kBound);
  EXPECT_FALSE(work.idle());
  for (std::size_t done = 0; done < kTasks; ++done) {
    {
      std::lock_guard guard(lock);
      released[done] = true;
    }
    changed.notify_all();
    const std::size_t expected = std::min(done + 1 + kBound, kTasks);
    ASSERT_TRUE(wait_for_started(expected));
    std::lock_guard guard(lock);
    ASSERT_EQ(started.size(), expected) << "one thread was free, so one task started";
    if (expected > kBound) {
      EXPECT_EQ(started.back(), expected - 1) << "the next in the queue";
    }
    EXPECT_LE(most_running, kBound) << "no task past the bound runs";
  }
  ASSERT_TRUE(wait_for([&] { return work.idle(); }));
  EXPECT_EQ(most_running, kBound);
  EXPECT_EQ(work.query_threads(), kBound);
}

// Each lane's threads wait for their own work: a query queued while the
// ordered thread idles too is never left for that thread to swallow.
TEST(DesktopBackgroundWork, EveryQueuedTaskStartsWhileOtherLanesIdle) {
  BackgroundWork work(1);
  std::atomic<int> ran{0};
  work.start_in_order([&] { ++ran; });
  work.wait_for_ordered_work();
  for (int i = 0; i < 200; ++i) {
    const int before = ran.load();
    if (i % 2 == 0) {
      work.start_query([&] { ++ran; });
    } else {
      work.start_in_order([&] { ++ran; });
    }
    ASSERT_TRUE(wait_for([&] { return ran.load() == before + 1; }, milliseconds(5000))) << "task " << i << " never ran";
  }
}

// Quitting while runs hang: each run ends at once, its child killed and
// reaped, and the queued queries never start; a save in flight and a run
// that must finish both get to their end.
TEST(DesktopBackgroundWork, ShuttingDownEndsHungRunsButLetsSavesAndMovesFinish) {
  ardvex::testing::TempDir dir;
  const auto hang = testing::write_script(dir.path() / "hang", "exec sleep 600\n");
  const auto slow = testing::write_script(dir.path() / "slow", "exec sleep 0.4\n");
  const auto options = [](const std::filesystem::path& program) {
    platform::SpawnOptions o;
    o.program = program;
    o.stdout_mode = platform::StdStream::Pipe;
    o.stderr_mode = platform::StdStream::Pipe;
    return o;
  };
  std::mutex lock;
  std::vector<std::error_code> hung_ends;
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> saved{false};
  std::optional<int> finished_status;
  {
    BackgroundWork work(2);
    const auto hung_run = [&] {
      const auto run = run_child_collect(options(hang), milliseconds(std::chrono::hours(1)));
      std::lock_guard guard(lock);
      hung_ends.push_back(run ? std::error_code() : run.error());
    };
    work.start_query(hung_run);
    work.start_query(hung_run);
    work.start_query([&] { queued_ran = true; });
    work.start_long(hung_run);
    work.start_in_order([&] {
      std::this_thread::sleep_for(milliseconds(300));
      saved = true;
    });
    work.start_long(
        [&] {
          // Waits as the models-folder move does, past the stop.
          std::this_thread::sleep_for(milliseconds(200));
          const auto run = run_child_collect(options(slow), milliseconds(std::chrono::hours(1)));
          std::lock_guard guard(lock);
          if (run) finished_status = run->status;
        },
        LongWork::MustFinish);
    ASSERT_TRUE(wait_for([] { return testing::own_children({.command_holds = "sleep 600"}).size() == 3; }));
    QElapsedTimer clock;
    clock.start();
    work.shut_down();
    EXPECT_LT(clock.elapsed(), kShutDownGrace.count()) << "no thread was left waiting";
  }
  EXPECT_TRUE(testing::own_children().empty()) << "every child ended and reaped";
  EXPECT_FALSE(queued_ran.load()) << "a query that never started stays so";
  EXPECT_TRUE(saved.load());
  EXPECT_EQ(finished_status, 0) << "the run that must finish ran its child to the end";
  std::lock_guard guard(lock);
  ASSERT_EQ(hung_ends.size(), 3u);
  for (const auto& end : hung_ends) EXPECT_EQ(end, std::errc::operation_canceled);
}

// A save whose program hangs (its own limit an hour away) holds quitting
// for the grace time only: then its run is stopped, its child killed and
// reaped, and the saves queued behind it start no child.
TEST(DesktopBackgroundWork, ASaveThatHangsHoldsShuttingDownForTheGraceOnly) {
  ardvex::testing::TempDir dir;
  const auto hang = testing::write_script(dir.path() / "hang", "exec sleep 600\n");
  platform::SpawnOptions options;
  options.program = hang;
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::Pipe;
  std::vector<std::error_code> ends;
  QElapsedTimer clock;
  {
    BackgroundWork work(1);
    for (int i = 0; i < 2; ++i) {
      work.start_in_order([&] {
        const auto run = run_child_collect(options, milliseconds(std::chrono::hours(1)));
        ends.push_back(run ? std::error_code() : run.error());
      });
    }
    ASSERT_TRUE(wait_for([] { return testing::own_children({.command_holds = "sleep 600"}).size() == 1; }));
    clock.start();
    work.shut_down();
  }
  // The grace, then the kill: far from the hour, and from ten times the grace.
  EXPECT_GE(clock.elapsed(), kShutDownGrace.count()) << "a save gets its grace";
  EXPECT_LT(clock.elapsed(), 10 * kShutDownGrace.count());
  EXPECT_TRUE(testing::own_children().empty()) << "the hung child ended and was reaped";
  ASSERT_EQ(ends.size(), 2u);
  for (const auto& end : ends) EXPECT_EQ(end, std::errc::operation_canceled);
}

// A run past its limit is killed and reaped and says so; one that closes
// its outputs and then hangs is caught the same way.
TEST(DesktopBackgroundWork, ARunPastItsLimitIsKilledAndReaped) {
  ardvex::testing::TempDir dir;
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"hangs", "exec sleep 600\n"},
      {"hangs after closing its outputs", "exec >&- 2>&-\nexec sleep 600\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SpawnOptions options;
    options.program = testing::write_script(dir.path() / "ardvex", c.script);
    options.stdout_mode = platform::StdStream::Pipe;
    options.stderr_mode = platform::StdStream::Pipe;
    QElapsedTimer clock;
    clock.start();
    const auto run = run_child_collect(options, milliseconds(300));
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), std::errc::timed_out);
    // The run's own clock and this one round to the millisecond apart.
    EXPECT_GE(clock.elapsed(), 295);
    EXPECT_TRUE(testing::own_children().empty());
  }
}

// The time scale a test sets shortens every limit and the status interval
// together; anything unreadable leaves the real ones.
TEST(DesktopCliTimeLimits, FollowTheDesktopTimeScale) {
  struct Case {
    const char* scale;  // nullptr: unset
    milliseconds query;
    milliseconds status;
    milliseconds interval;
  };
  const Case cases[] = {
      {nullptr, milliseconds(15000), milliseconds(7000), milliseconds(7950)},
      {"0.1", milliseconds(1500), milliseconds(700), milliseconds(795)},
      {"2", milliseconds(30000), milliseconds(14000), milliseconds(15900)},
      {"", milliseconds(15000), milliseconds(7000), milliseconds(7950)},
      {"fast", milliseconds(15000), milliseconds(7000), milliseconds(7950)},
      {"-1", milliseconds(15000), milliseconds(7000), milliseconds(7950)},
      {"0.1s", milliseconds(15000), milliseconds(7000), milliseconds(7950)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale ? c.scale : "unset");
    if (c.scale) {
      ::setenv("ARDVEX_DESKTOP_TIME_SCALE", c.scale, 1);
    } else {
      ::unsetenv("ARDVEX_DESKTOP_TIME_SCALE");
    }
    EXPECT_EQ(cli_time_limit(CliRunKind::Query), c.query);
    EXPECT_EQ(cli_time_limit(CliRunKind::ServeStatus), c.status);
    EXPECT_EQ(scaled_desktop_interval(milliseconds(7950)), c.interval);
  }
  ::unsetenv("ARDVEX_DESKTOP_TIME_SCALE");
}

}  // namespace
}  // namespace ardvex::desktop
