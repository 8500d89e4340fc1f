// The volume witness, the staging roll-back and the reservation test over the
// store's lock files, with a second real process as the other lock holder.
#include "ardvex/models/volume_witness.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/models/store_files.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_records.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;
using ardvex::testing::ChildSignals;
using ardvex::testing::ForkedChild;

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

TEST(ModelsRegistryLockProcess, BusyBlobLockReleasesTheLocksTakenBefore) {
  // A lock held elsewhere is waited for 300 ms, not 3 s.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "300");
  testing::TempDir dir;
  ForkedChild holder([&](ChildSignals& s) {
    auto held = try_store_blob_lock(dir.path(), kB);
    if (!held) return 1;
    s.ready();
    s.wait_for_release();
    return 0;
  });
  ASSERT_TRUE(holder.wait_ready());
  const std::vector<std::string> digests{kC, kB, kA};
  auto guards = acquire_store_blob_locks(dir.path(), digests);
  ASSERT_FALSE(guards.has_value());
  EXPECT_EQ(guards.error().kind, StoreLockError::Kind::Busy);
  EXPECT_EQ(guards.error().key, "store-blob-" + kB);
  // A was taken first and must be free again; C was never reached.
  EXPECT_TRUE(try_store_blob_lock(dir.path(), kA).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / ".locks" / ("store-blob-" + kC + ".lock")));
  holder.release();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(acquire_store_blob_locks(dir.path(), digests).has_value());
}

TEST(ModelsRegistryLock, WitnessNoticesALostLockAndDeletesItsFile) {
  testing::TempDir dir;
  fs::path path;
  {
    auto witness = create_volume_witness(dir.path());
    ASSERT_TRUE(witness.has_value()) << witness.error().display();
    path = witness->lock_path();
    EXPECT_TRUE(witness->key().starts_with("witness-"));
    EXPECT_EQ(witness->key().size(), std::string("witness-").size() + 32);
    EXPECT_EQ(path, dir.path() / ".locks" / (witness->key() + ".lock"));
    EXPECT_TRUE(check_volume_witness(*witness).has_value());
    // A re-attached disk no longer carries the lock: here its file vanished.
    fs::remove(path);
    auto stale = check_volume_witness(*witness);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().kind, StoreLockError::Kind::Stale);
    EXPECT_EQ(stale.error().display(),
              "存储盘疑似被强制拔出后重新连接（本次操作的保护已失效），已安全中止——请确认后重试");
  }
  EXPECT_FALSE(fs::exists(path));
  auto kept = create_volume_witness(dir.path());
  ASSERT_TRUE(kept.has_value());
  const fs::path kept_path = kept->lock_path();
  VolumeWitness moved = std::move(*kept);
  EXPECT_TRUE(check_volume_witness(moved).has_value());
  EXPECT_TRUE(fs::exists(kept_path));
}

TEST(ModelsRegistryLockProcess, StagingRollBackWaitsForTheModelLock) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  const std::string txn(32, 'd');
  fs::create_directories(root / ".migrating" / txn);
  fs::create_directories(root / ".manifests");
  std::ofstream(*pending_marker_path_for(root, "m:1")) << kA << "\n";

  ForkedChild holder([&](ChildSignals& s) {
    auto held = try_store_model_lock(root, "m:1");
    if (!held) return 1;
    s.ready();
    s.wait_for_release();
    return 0;
  });
  ASSERT_TRUE(holder.wait_ready());
  auto skipped = discard_relocation_staging(root, "m:1", txn);
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_EQ(*skipped, DiscardOutcome::SkippedBusy);
  EXPECT_TRUE(fs::exists(root / ".migrating" / txn));
  holder.release();
  EXPECT_EQ(holder.wait(), 0);

  auto done = discard_relocation_staging(root, "m:1", txn);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, DiscardOutcome::Done);
  EXPECT_FALSE(fs::exists(root / ".migrating" / txn));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root, "m:1")));

  auto bad = discard_relocation_staging(root, "m:1", "zz");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("清 staging ")) << bad.error();
  EXPECT_TRUE(
      discard_relocation_staging(root, ".bad", txn).error().starts_with("取 .bad staging 回滚锁失败: "));
}

TEST(ModelsRegistryLockProcess, ReservationLivesWhileItsModelIsLocked) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  const std::map<std::string, fs::path> roots{{"builtin", root}};
  Reservation r{1, std::string(32, 'a'), "builtin", "m:1", 10, 1};
  EXPECT_FALSE(reservation_is_live(r, roots));  // no lock file: stale
  Reservation gone = r;
  gone.root_code = "unregistered";
  EXPECT_TRUE(reservation_is_live(gone, roots));

  ForkedChild holder([&](ChildSignals& s) {
    auto held = try_store_model_lock(root, "m:1");
    if (!held) return 1;
    s.ready();
    s.wait_for_release();
    return 0;
  });
  ASSERT_TRUE(holder.wait_ready());
  EXPECT_TRUE(reservation_is_live(r, roots));
  holder.release();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_FALSE(reservation_is_live(r, roots));  // file there, lock free: stale
  // The test took the lock only for a moment.
  EXPECT_TRUE(try_store_model_lock(root, "m:1").has_value());
}

}  // namespace
}  // namespace ardvex::models
