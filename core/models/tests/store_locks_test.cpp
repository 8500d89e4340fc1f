#include "ardvex/models/store_locks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/models/store_ingest.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::models::test::always_same_volume;
using ardvex::models::test::holding_lock;
using ardvex::models::test::stage;
using Kind = StoreLockError::Kind;

namespace {

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

}  // namespace

TEST(ModelsStoreLocksProcess, ExclusiveGlobalLockKeepsSharedHoldersOut) {
  // A lock held elsewhere is waited for 300 ms, not 3 s.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "300");
  ardvex::testing::TempDir root;
  ardvex::testing::ForkedChild child(
      holding_lock([&] { return acquire_store_global_lock_exclusive(root.path()); }));
  ASSERT_TRUE(child.wait_ready());
  auto once = try_store_global_lock_shared(root.path());
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().kind, Kind::Busy);
  EXPECT_EQ(once.error().display(),
            "store-global 正被另一进程操作（install/migrate/remove/download），请稍后重试");
  auto waited = acquire_store_global_lock(root.path());
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, Kind::Busy);
  child.release();
  EXPECT_EQ(child.wait(), 0);
  // Shared holders run side by side once the exclusive one is gone.
  auto first = acquire_store_global_lock(root.path());
  auto second = try_store_global_lock_shared(root.path());
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

TEST(ModelsStoreLocksProcess, InstallAndRemovalReportAModelLockHeldElsewhere) {
  // The install and the removal each wait 300 ms for the lock, not 3 s.
  const ardvex::testing::EnvSetting shorter(ardvex::kLockWaitEnv, "300");
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "w.gguf", "weights")};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "busy:m", staging.path(), blobs, always_same_volume));
  ardvex::testing::ForkedChild child(
      holding_lock([&] { return acquire_store_model_lock(root.path(), "busy:m"); }));
  ASSERT_TRUE(child.wait_ready());
  auto install = ingest_model_into_store(root.path(), "busy:m", staging.path(), blobs, always_same_volume);
  ASSERT_FALSE(install);
  EXPECT_EQ(
      install.error().context,
      "取 busy:m 安装锁: store-model-busy-m 正被另一进程操作（install/migrate/remove/download），请稍后重试");
  auto removal = remove_model_in_root(root.path(), "busy-m");
  ASSERT_FALSE(removal);
  EXPECT_TRUE(removal.error().context.starts_with("取 busy-m 删除锁: ")) << removal.error().context;
  EXPECT_TRUE(fs::exists(*manifest_path_for(root.path(), "busy:m")));
  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(remove_model_in_root(root.path(), "busy-m"));
}

TEST(ModelsStoreLocksProcess, CollectionLockMakesRemovalReportABusyStore) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "w.gguf", "weights")};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "gc:m", staging.path(), blobs, always_same_volume));
  ardvex::testing::ForkedChild child(
      holding_lock([&] { return acquire_store_global_lock_exclusive(root.path()); }));
  ASSERT_TRUE(child.wait_ready());
  auto removal = remove_model_in_root(root.path(), "gc-m");
  ASSERT_FALSE(removal);
  EXPECT_TRUE(removal.error().context.starts_with("存储正忙（可能正在整理维护）·稍后重试: store-global"))
      << removal.error().context;
  // The model lock taken first was released again: another try gets it.
  EXPECT_TRUE(try_store_model_lock(root.path(), "gc:m"));
  child.release();
  EXPECT_EQ(child.wait(), 0);
}

TEST(ModelsStoreLocksProcess, RemovalLeavesABlobThatAnotherProcessIsPlacing) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "w.gguf", "weights being placed")};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "held:m", staging.path(), blobs, always_same_volume));
  ardvex::testing::ForkedChild child(
      holding_lock([&] { return acquire_store_blob_lock(root.path(), blobs[0].sha256); }));
  ASSERT_TRUE(child.wait_ready());
  ASSERT_TRUE(remove_model_in_root(root.path(), "held-m"));
  EXPECT_FALSE(fs::exists(*manifest_path_for(root.path(), "held:m")));
  EXPECT_TRUE(fs::exists(blob_path_for(root.path(), blobs[0].sha256)));
  child.release();
  EXPECT_EQ(child.wait(), 0);
  auto reclaimed = reclaim_exclusive_blobs(root.path(), std::vector<std::string>{blobs[0].sha256});
  ASSERT_TRUE(reclaimed);
  EXPECT_EQ(*reclaimed, 1u);
  EXPECT_FALSE(fs::exists(blob_path_for(root.path(), blobs[0].sha256)));
}

TEST(ModelsStoreLocksProcess, BlobLocksAreAllOrNothing) {
  // A lock held elsewhere is waited for 300 ms, not 3 s.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "300");
  ardvex::testing::TempDir root;
  ardvex::testing::ForkedChild child(
      holding_lock([&] { return acquire_store_blob_lock(root.path(), kDigestB); }));
  ASSERT_TRUE(child.wait_ready());
  auto both = acquire_store_blob_locks(root.path(), std::vector<std::string>{kDigestB, kDigestA});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, Kind::Busy);
  EXPECT_EQ(both.error().key, "store-blob-" + kDigestB);
  // The lock of A, taken first in ascending order, was given back.
  EXPECT_TRUE(try_store_blob_lock(root.path(), kDigestA));
  child.release();
  EXPECT_EQ(child.wait(), 0);
}

TEST(ModelsStoreLocks, RefusesBadKeysAndTakesEachBlobOnce) {
  ardvex::testing::TempDir root;
  struct Case {
    std::string what;
    StoreLockResult<StoreLockGuard> result;
    Kind kind;
    std::string text;
  };
  Case cases[] = {
      {"dot id", acquire_store_model_lock(root.path(), ".hidden:x"), Kind::BadId,
       "非法模型 id（无法解析为锁键）: .hidden:x"},
      {"long id", try_store_model_lock(root.path(), std::string(129, 'm')), Kind::BadId, ""},
      {"upper digest", acquire_store_blob_lock(root.path(), std::string(64, 'A')), Kind::BadDigest,
       "非法 digest（无法作为锁键）: " + std::string(64, 'A')},
      {"short digest", try_store_blob_lock(root.path(), std::string(63, 'a')), Kind::BadDigest, ""},
      {"txn", try_store_txn_lock(root.path(), "xyz"), Kind::BadId, "非法模型 id（无法解析为锁键）: xyz"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().kind, c.kind) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(c.result.error().display(), c.text) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(store_locks_dir(root.path()))) << "refused keys touch no file";

  auto mixed = acquire_store_blob_locks(root.path(), std::vector<std::string>{kDigestA, "nope"});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().kind, Kind::BadDigest);
  EXPECT_FALSE(fs::exists(store_locks_dir(root.path())));

  auto twice = acquire_store_blob_locks(root.path(), std::vector<std::string>{kDigestB, kDigestA, kDigestB});
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 2u);
  EXPECT_EQ((*twice)[0].name(), "store-blob-" + kDigestA);
  EXPECT_EQ((*twice)[1].name(), "store-blob-" + kDigestB);
  EXPECT_TRUE(try_store_txn_lock(root.path(), std::string(32, 'F')));
}

TEST(ModelsStoreLocks, WitnessTurnsStaleOnceItsLockIsGone) {
  ardvex::testing::TempDir root;
  std::string name;
  fs::path path;
  {
    auto witness = acquire_witness_lock(root.path());
    ASSERT_TRUE(witness);
    name = witness->guard.name();
    path = witness->path;
    EXPECT_TRUE(name.starts_with("witness-"));
    EXPECT_EQ(name.size(), 8u + 32u);
    EXPECT_TRUE(check_witness_lock(path, name));
  }
  auto stale = check_witness_lock(path, name);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, Kind::Stale);
}

TEST(ModelsStoreLocksProcess, DownloadLockAllowsOneDownloadPerRoot) {
  ardvex::testing::TempDir root;
  ardvex::testing::ForkedChild child(
      holding_lock([&] { return acquire_model_download_lock(root.path(), "qwen3-8b"); }));
  ASSERT_TRUE(child.wait_ready());
  auto second = acquire_model_download_lock(root.path(), "qwen3-8b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().context, "qwen3-8b 正在被另一进程下载，请稍后重试");
  auto escape = acquire_model_download_lock(root.path(), "../outside");
  EXPECT_FALSE(escape);
  EXPECT_FALSE(fs::exists(root.path() / "outside.lock"));
  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(acquire_model_download_lock(root.path(), "qwen3-8b"));
}
