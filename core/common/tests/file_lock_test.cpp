#include "ardvex/common/file_lock.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ardvex::LockErrc;
using ardvex::LockOutcome;

namespace {
constexpr std::string_view kBusy = "卷注册表正被另一进程修改，请稍后重试";
}

TEST(CommonLock, RetryScheduleDoublesUpTo100ms) {
  std::vector<long> waits;
  auto w = ardvex::kLockFirstWait;
  for (int i = 0; i < 8; ++i) {
    waits.push_back(static_cast<long>(w.count()));
    w = ardvex::next_lock_wait(w);
  }
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 80, 100, 100, 100}));
}

TEST(CommonLock, LockFileIsCreatedAndNeverChanged) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path fresh = dir.path() / "deep" / "er" / "volumes.json.lock";
  {
    auto lock = ardvex::acquire_exclusive_file_lock(fresh, kBusy);
    ASSERT_TRUE(lock.has_value()) << lock.error().context;
  }
  EXPECT_TRUE(fs::is_regular_file(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);

  const fs::path used = dir.path() / "used.lock";
  std::ofstream(used) << "content";
  { ASSERT_TRUE(ardvex::acquire_exclusive_file_lock(used, kBusy).has_value()); }
  EXPECT_EQ(*ardvex::platform::read_whole_file(used), "content");
  EXPECT_TRUE(fs::exists(used));  // never deleted

  std::ofstream(dir.path() / "plain") << "x";
  auto bad_dir = ardvex::acquire_exclusive_file_lock(dir.path() / "plain" / "x.lock", kBusy);
  ASSERT_FALSE(bad_dir.has_value());
  EXPECT_EQ(bad_dir.error().kind, LockErrc::Io);
  EXPECT_TRUE(
      bad_dir.error().context.starts_with("建锁文件目录 " + (dir.path() / "plain").string() + " 失败"));

  fs::create_directory(dir.path() / "folder.lock");
  auto bad_open = ardvex::acquire_exclusive_file_lock(dir.path() / "folder.lock", kBusy);
  ASSERT_FALSE(bad_open.has_value());
  EXPECT_TRUE(
      bad_open.error().context.starts_with("打开锁文件 " + (dir.path() / "folder.lock").string() + " 失败"));
}

TEST(CommonLock, SecondHandleInTheSameProcessIsRefused) {
  // A lock held elsewhere is waited for 300 ms, not 3 s.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "300");
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path path = dir.path() / "volumes.json.lock";
  auto held = ardvex::acquire_exclusive_file_lock(path, kBusy);
  ASSERT_TRUE(held.has_value());

  struct Case {
    const char* how;
    std::function<ardvex::LockResult<ardvex::FileLock>()> take;
  };
  const Case cases[] = {
      {"try", [&] { return ardvex::try_exclusive_file_lock(path, kBusy); }},
      {"acquire with back-off", [&] { return ardvex::acquire_exclusive_file_lock(path, kBusy); }},
      {"from another thread",
       [&] {
         ardvex::LockResult<ardvex::FileLock> r = ardvex::fail(LockErrc::Io, "not run");
         std::thread([&] { r = ardvex::try_exclusive_file_lock(path, kBusy); }).join();
         return r;
       }},
  };
  for (const auto& c : cases) {
    auto second = c.take();
    ASSERT_FALSE(second.has_value()) << c.how;
    EXPECT_EQ(second.error().kind, LockErrc::Busy) << c.how;
    EXPECT_EQ(second.error().context, kBusy) << c.how;
  }
  auto file = ardvex::open_lock_file(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(ardvex::lock_file_with_backoff(*file, false, 0ns).kind, LockOutcome::TimedOut);
  EXPECT_EQ(ardvex::lock_file_with_backoff(*file, true, 0ns).kind, LockOutcome::TimedOut);

  held = ardvex::fail(LockErrc::Io, "released");  // dropping the lock releases it
  EXPECT_TRUE(ardvex::try_exclusive_file_lock(path, kBusy).has_value());
}

TEST(CommonLock, SharedLocksCoexistAndKeepExclusiveOut) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path path = dir.path() / "store.lock";
  auto a = ardvex::open_lock_file(path);
  auto b = ardvex::open_lock_file(path);
  auto c = ardvex::open_lock_file(path);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(ardvex::lock_file_with_backoff(*a, true, 0ns).kind, LockOutcome::Acquired);
  EXPECT_EQ(ardvex::lock_file_with_backoff(*b, true, 0ns).kind, LockOutcome::Acquired);
  EXPECT_EQ(ardvex::lock_file_with_backoff(*c, false, 0ns).kind, LockOutcome::TimedOut);
  a->close();
  EXPECT_EQ(ardvex::lock_file_with_backoff(*c, false, 0ns).kind, LockOutcome::TimedOut);
  b->close();
  EXPECT_EQ(ardvex::lock_file_with_backoff(*c, false, 0ns).kind, LockOutcome::Acquired);
}

TEST(CommonLock, AskingWhetherAnotherHolds) {
  ardvex::testing::TempDir dir;
  const fs::path path = dir.path() / "serve.pid.lock";
  auto holder = ardvex::open_lock_file(path);
  auto asker = ardvex::platform::open_read(path);
  ASSERT_TRUE(holder && asker);
  const auto held = [&] { return ardvex::platform::whole_file_locked_elsewhere(*asker).value(); };
  EXPECT_FALSE(held());
  ASSERT_EQ(ardvex::lock_file_with_backoff(*holder, true, 0ns).kind, LockOutcome::Acquired);
  EXPECT_TRUE(held()) << "a shared lock keeps an exclusive one out";
  EXPECT_FALSE(ardvex::platform::whole_file_locked_elsewhere(*holder).value())
      << "its own lock is no obstacle";
  holder->close();
  EXPECT_FALSE(held());
  {
    auto exclusive = ardvex::acquire_exclusive_file_lock(path, kBusy);
    ASSERT_TRUE(exclusive.has_value());
    EXPECT_TRUE(held());
    // Asking took nothing: the holder's lock is whole and a taker still waits.
    EXPECT_FALSE(ardvex::try_exclusive_file_lock(path, kBusy).has_value());
  }
  EXPECT_FALSE(held());
  EXPECT_TRUE(ardvex::try_exclusive_file_lock(path, kBusy).has_value());
}

TEST(CommonLockProcess, HolderInAnotherProcessMakesTakersWaitThenFail) {
  ardvex::testing::TempHome home;
  const fs::path path = home.data_root() / "volumes.json.lock";
  struct Case {
    bool child_shared;
    bool crash;  // end the holder with SIGKILL instead of a release
  };
  const Case cases[] = {{false, false}, {false, true}, {true, false}};
  for (const Case& c : cases) {
    ardvex::testing::ForkedChild holder([&](ardvex::testing::ChildSignals& s) {
      auto file = ardvex::open_lock_file(path);
      if (!file || ardvex::lock_file_with_backoff(*file, c.child_shared, 0ns).kind != LockOutcome::Acquired) {
        return 1;
      }
      s.ready();
      s.wait_for_release();
      return 0;
    });
    ASSERT_TRUE(holder.wait_ready());

    auto tried = ardvex::try_exclusive_file_lock(path, kBusy);
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error().context, kBusy);
    // The first taker waits the whole kLockTimeLimit (3 s); the others, the
    // same back-off for a tenth of it.
    const bool first = &c == &cases[0];
    auto waited = first ? ardvex::acquire_exclusive_file_lock(path, kBusy)
                        : ardvex::acquire_exclusive_file_lock(path, kBusy, std::chrono::milliseconds(300));
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().kind, LockErrc::Busy);
    EXPECT_EQ(waited.error().context, kBusy);
    if (c.child_shared) {
      auto mine = ardvex::open_lock_file(path);
      EXPECT_EQ(ardvex::lock_file_with_backoff(*mine, true, 0ns).kind, LockOutcome::Acquired);
    }

    if (c.crash) {
      holder.kill();
    } else {
      holder.release();
    }
    holder.wait();
    auto after = ardvex::acquire_exclusive_file_lock(path, kBusy);
    EXPECT_TRUE(after.has_value()) << (after ? "" : after.error().context);
  }
}
