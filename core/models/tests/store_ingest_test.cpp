#include "ardvex/models/store_ingest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::models::test::always_same_volume;
using ardvex::models::test::read_file;
using ardvex::models::test::stage;
using ardvex::models::test::write_file;

namespace {

std::vector<std::string> listed_names(const fs::path& root) {
  auto listed = list_installed_in_root(root);
  EXPECT_TRUE(listed.has_value());
  std::vector<std::string> names;
  if (listed)
    for (const auto& [name, size] : *listed) names.push_back(name);
  return names;
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

}  // namespace

TEST(ModelsStoreIngest, SharedBlobLivesUntilItsLastModelIsRemoved) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging_a;
  ardvex::testing::TempDir staging_b;
  const auto projector = std::string(300, 'p');
  std::vector<ExpectedBlob> a{
      stage(staging_a.path(), "a-Q4_K_M.gguf", "weights of a"),
      stage(staging_a.path(), "mmproj-f16.gguf", projector, Consumer::llamacpp_mmproj)};
  std::vector<ExpectedBlob> b{
      stage(staging_b.path(), "b-Q8_0.gguf", "weights of b, longer"),
      stage(staging_b.path(), "mmproj-f16.gguf", projector, Consumer::llamacpp_mmproj)};
  ASSERT_EQ(a[1].sha256, b[1].sha256);
  const auto shared_blob = blob_path_for(root.path(), a[1].sha256);

  auto view_a = ingest_model_into_store(root.path(), "fam:a", staging_a.path(), a, always_same_volume);
  ASSERT_TRUE(view_a) << view_a.error().context;
  EXPECT_EQ(*view_a, root.path() / "fam-a");
  EXPECT_EQ(listed_names(root.path()), (std::vector<std::string>{"fam-a"}));
  auto view_b = ingest_model_into_store(root.path(), "fam:b", staging_b.path(), b, always_same_volume);
  ASSERT_TRUE(view_b) << view_b.error().context;
  EXPECT_EQ(listed_names(root.path()), (std::vector<std::string>{"fam-a", "fam-b"}));

  // Three distinct contents, one blob each; both views name the shared one.
  std::size_t blobs = 0;
  for (const auto& e : fs::directory_iterator(blobs_dir(root.path())))
    if (e.path().filename().string().starts_with("sha256-")) ++blobs;
  EXPECT_EQ(blobs, 3u);
  EXPECT_EQ(inode(*view_a / "mmproj-f16.gguf"), inode(shared_blob));
  EXPECT_EQ(inode(*view_b / "mmproj-f16.gguf"), inode(shared_blob));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root.path(), "fam:a")));
  auto manifest = read_manifest_file(*manifest_path_for(root.path(), "fam:a"));
  ASSERT_TRUE(manifest) << manifest.error().display();
  EXPECT_EQ(manifest->layers.size(), 2u);
  EXPECT_EQ(manifest->layers[0].media_type, kWeightsMediaTypeName);

  ASSERT_TRUE(remove_model_in_root(root.path(), "fam-a"));
  EXPECT_TRUE(fs::exists(shared_blob));
  EXPECT_FALSE(fs::exists(blob_path_for(root.path(), a[0].sha256)));
  EXPECT_FALSE(fs::exists(*view_a));
  EXPECT_EQ(listed_names(root.path()), (std::vector<std::string>{"fam-b"}));
  EXPECT_EQ(read_file(*view_b / "mmproj-f16.gguf"), projector);

  ASSERT_TRUE(remove_model_in_root(root.path(), "fam-b"));
  EXPECT_FALSE(fs::exists(shared_blob));
  EXPECT_FALSE(fs::exists(blob_path_for(root.path(), b[0].sha256)));
  EXPECT_TRUE(listed_names(root.path()).empty());
  EXPECT_TRUE(fs::is_empty(blobs_dir(root.path())));
}

TEST(ModelsStoreIngest, RefusesEmptyModelsAndRollsBackOnCorruptBlobs) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  auto empty = ingest_model_into_store(root.path(), "m:x", staging.path(), {}, always_same_volume);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().context, "m:x：这个模型没有可安装的本地文件（云端占位模型无法本地安装）");
  EXPECT_FALSE(fs::exists(store_locks_dir(root.path()))) << "no lock is taken for an empty model";

  // Installed first with one file; the second ingest adds a file and meets
  // a blob of the wrong size for the file it shares.
  std::vector<ExpectedBlob> first{stage(staging.path(), "w.gguf", "old weights")};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "m:x", staging.path(), first, always_same_volume));
  const auto before = read_file(*manifest_path_for(root.path(), "m:x"));

  ardvex::testing::TempDir staging2;
  std::vector<ExpectedBlob> second{stage(staging2.path(), "new.gguf", "brand new weights"),
                                   stage(staging2.path(), "extra.bin", "extra content", std::nullopt)};
  write_file(blob_path_for(root.path(), second[1].sha256), "short");
  auto failed = ingest_model_into_store(root.path(), "m:x", staging2.path(), second, always_same_volume);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().context.find("入库 extra.bin"), std::string::npos) << failed.error().context;
  EXPECT_NE(failed.error().context.find("大小不符"), std::string::npos) << failed.error().context;
  EXPECT_FALSE(fs::exists(blob_path_for(root.path(), second[0].sha256)))
      << "newly placed blob is rolled back";
  EXPECT_EQ(read_file(blob_path_for(root.path(), second[1].sha256)), "short")
      << "existing blob is never overwritten";
  EXPECT_EQ(read_file(*manifest_path_for(root.path(), "m:x")), before);
  EXPECT_EQ(read_file(root.path() / "m-x" / "w.gguf"), "old weights");
  EXPECT_FALSE(fs::exists(root.path() / "m-x" / "new.gguf"));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root.path(), "m:x")));
}

TEST(ModelsStoreIngest, ReplacesASameSizeBlobWhoseContentIsDamaged) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "w.gguf", "good content")};
  write_file(blob_path_for(root.path(), blobs[0].sha256), "bad  content");  // same length
  auto view = ingest_model_into_store(root.path(), "m:y", staging.path(), blobs, always_same_volume);
  ASSERT_TRUE(view) << view.error().context;
  EXPECT_EQ(read_file(blob_path_for(root.path(), blobs[0].sha256)), "good content");
  EXPECT_EQ(read_file(*view / "w.gguf"), "good content");
  // Placed afresh, so a failure now would roll it back rather than keep it.
  auto again = place_blob(root.path(), blobs[0].sha256, staging.path() / "w.gguf", blobs[0].size);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->existed);
}

TEST(ModelsStoreIngest, ReportsEachStageOfAFailedVolumeRecheck) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "one.gguf", "1111"),
                                  stage(staging.path(), "two.gguf", "2222")};
  struct Case {
    int fail_at;  // which call of the re-check fails
    std::string context;
  };
  const Case cases[] = {
      {1, "入库取锁后卷身份复核失败（疑似下载后换盘/拔盘）: 盘变了"},
      {3, "入库 two.gguf 前卷身份复核失败（疑似换盘/拔盘）: 盘变了"},
      {4, "入库提交前卷身份复核失败（疑似下载后换盘/拔盘）: 盘变了"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto recheck = [&]() -> std::expected<void, std::string> {
      if (++calls == c.fail_at) return std::unexpected("盘变了");
      return {};
    };
    auto result = ingest_model_into_store(root.path(), "m:z", staging.path(), blobs, recheck);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().context, c.context);
    EXPECT_FALSE(fs::exists(*manifest_path_for(root.path(), "m:z")));
    for (const auto& b : blobs) EXPECT_FALSE(fs::exists(blob_path_for(root.path(), b.sha256))) << c.fail_at;
    EXPECT_FALSE(fs::exists(root.path() / "m-z" / "one.gguf")) << c.fail_at;
  }
}

TEST(ModelsStoreIngestProcess, CrashBeforeTheManifestLeavesAConsistentStore) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "c-Q4_K_M.gguf", "crash weights"),
                                  stage(staging.path(), "tokens.txt", "crash tokens", std::nullopt)};
  ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals& signals) {
    int calls = 0;
    auto recheck = [&]() -> std::expected<void, std::string> {
      // The last re-check comes after every blob and view, right before the
      // manifest: stop there until killed.
      if (++calls == 4) {
        signals.ready();
        signals.wait_for_release();
        ::pause();
      }
      return {};
    };
    (void)ingest_model_into_store(root.path(), "crash:m", staging.path(), blobs, recheck);
    return 3;
  });
  ASSERT_TRUE(child.wait_ready());
  for (const auto& b : blobs) EXPECT_TRUE(fs::exists(blob_path_for(root.path(), b.sha256)));
  child.kill();
  EXPECT_EQ(child.wait(), -1);

  EXPECT_FALSE(fs::exists(*manifest_path_for(root.path(), "crash:m")));
  EXPECT_TRUE(listed_names(root.path()).empty());
  auto listing = list_installed_in_root(root.path());
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->empty());
  // The blobs nobody names yet stay protected by the pending marker.
  auto referenced = referenced_digests(root.path());
  ASSERT_TRUE(referenced);
  for (const auto& b : blobs) EXPECT_TRUE(referenced->contains(b.sha256));
  // The dead process released its locks: the model installs cleanly now.
  auto view = ingest_model_into_store(root.path(), "crash:m", staging.path(), blobs, always_same_volume);
  ASSERT_TRUE(view) << view.error().context;
  EXPECT_EQ(listed_names(root.path()), (std::vector<std::string>{"crash-m"}));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root.path(), "crash:m")));
}

// A blob whose content went bad is replaced by the good staged copy; when
// that ingest then fails, its rollback must not delete the blob, which the
// older model's manifest still names.
TEST(ModelsStoreIngest, RollbackKeepsABlobItReplacedBecauseItWasCorrupt) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging_a;
  ardvex::testing::TempDir staging_b;
  const std::string shared = "shared weights content";
  std::vector<ExpectedBlob> a{stage(staging_a.path(), "shared.gguf", shared)};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "fam:a", staging_a.path(), a, always_same_volume));
  const auto blob = blob_path_for(root.path(), a[0].sha256);
  fs::remove(blob);
  write_file(blob, std::string(shared.size(), 'x'));  // same size, other content

  std::vector<ExpectedBlob> b{stage(staging_b.path(), "shared.gguf", shared),
                              stage(staging_b.path(), "extra.gguf", "extra weights")};
  fs::remove(staging_b.path() / "extra.gguf");  // the second placement fails
  auto failed = ingest_model_into_store(root.path(), "fam:b", staging_b.path(), b, always_same_volume);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(fs::exists(blob)) << "the replaced blob was rolled back";
  EXPECT_EQ(read_file(blob), shared);
  EXPECT_FALSE(fs::exists(blob_path_for(root.path(), b[1].sha256)));
  EXPECT_FALSE(fs::exists(root.path() / ".manifests" / "fam-b.json"));
}
