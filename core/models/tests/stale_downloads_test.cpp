#include "ardvex/models/stale_downloads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace ardvex::models {
namespace {

namespace fs = std::filesystem;

// "<id>" installed with its blob (or with the blob missing), plus leftovers.
void install(const fs::path& root, const std::string& id, bool with_blob) {
  testing::TempDir src("ardvex-reclaim-src");
  const ExpectedBlob blob = test::stage(src.path(), "w.gguf", "weights of " + id);
  auto manifest = manifest_from_expected_blobs(id, std::vector{blob});
  ASSERT_TRUE(manifest.has_value());
  ASSERT_TRUE(write_manifest_file(*manifest, *manifest_path_for(root, id)).has_value());
  if (with_blob) test::write_file(blob_path_for(root, blob.sha256), "weights of " + id);
}

void leave_leftovers(const fs::path& root, const std::string& id) {
  test::write_file(root / (id + ".downloading") / "w.gguf", "partial");
  test::write_file(root / (id + ".downloading.g0.source"), "huggingface\tx");
  test::write_file(root / (id + ".downloading.g1.source"), "huggingface\ty");
  ASSERT_TRUE(write_pending_digest_marker(root, id, std::vector{std::string(64, 'a')}).has_value());
}

TEST(ModelsStaleDownloads, OnlyLeftoversOfCompletelyInstalledModelsGo) {
  testing::TempDir dir("ardvex-reclaim");
  const fs::path root = dir.path();
  install(root, "done", true);
  install(root, "half", false);  // a blob missing: the staging may still serve
  install(root, "busy", true);
  for (const char* id : {"done", "half", "busy", "fresh"}) leave_leftovers(root, id);
  test::write_file(root / "file.downloading", "not a folder");
  test::write_file(root / "done.downloading.old" / "x", "not a staging folder");
  test::write_file(root / "done.downloading.gx.source" / "x", "a folder named like a note");
  auto busy = acquire_model_download_lock(root, "busy");
  ASSERT_TRUE(busy.has_value());

  reclaim_stale_downloads(root);

  EXPECT_FALSE(fs::exists(root / "done.downloading"));
  EXPECT_FALSE(fs::exists(root / "done.downloading.g0.source"));
  EXPECT_FALSE(fs::exists(root / "done.downloading.g1.source"));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root, "done")));
  for (const char* id : {"half", "busy", "fresh"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(fs::exists(root / (std::string(id) + ".downloading") / "w.gguf"));
    EXPECT_TRUE(fs::exists(root / (std::string(id) + ".downloading.g0.source")));
  }
  // A marker pins blobs only while its download or install runs.
  EXPECT_TRUE(fs::exists(*pending_marker_path_for(root, "busy")));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root, "half")));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root, "fresh")));
  EXPECT_TRUE(fs::exists(root / "file.downloading"));
  EXPECT_TRUE(fs::exists(root / "done.downloading.old" / "x"));
  EXPECT_TRUE(fs::exists(root / "done.downloading.gx.source" / "x"));
}

// Another process writing its marker has only the temporary so far; the sweep
// must leave it, or that install fails renaming it into place.
// A temporary whose writer lives (the test's parent) is a write in flight;
// one whose writer is gone was left by a kill and goes.
TEST(ModelsStaleDownloads, AMarkerBeingWrittenStaysAndADeadWritersTemporaryGoes) {
  testing::TempDir dir("ardvex-reclaim");
  const fs::path root = dir.path();
  const fs::path marker = *pending_marker_path_for(root, "tinyasr-v1");
  const fs::path in_flight =
      marker.parent_path() / atomic_temp_name(marker, static_cast<unsigned>(::getppid()), 7);
  test::write_file(in_flight, std::string(64, 'a') + "\n");
  const unsigned gone = 4'194'000;
  ASSERT_FALSE(platform::process_exists(gone));
  const fs::path manifest = *manifest_path_for(root, "tinyasr-v1");
  const fs::path killed = manifest.parent_path() / atomic_temp_name(manifest, gone, 3);
  test::write_file(killed, "{}");

  reclaim_stale_downloads(root);

  EXPECT_TRUE(fs::exists(in_flight));
  EXPECT_FALSE(fs::exists(killed));
}

// Removals a crash cut short, as serve start and every download meet them:
// one past its manifest (the marker names the blob), one of an older program
// whose empty marker stands beside the manifest, and one whose model lock
// another process holds, which stays for a later writer.
TEST(ModelsStaleDownloads, RemovalsCutShortAreFinishedUnlessTheirModelIsBusy) {
  testing::TempDir dir("ardvex-reclaim");
  const fs::path root = dir.path();
  for (const char* id : {"past-manifest", "older-marker", "busy"}) {
    install(root, id, true);
    test::write_file(root / id / "w.gguf", "view");
  }
  const auto digest_of = [&](const std::string& id) {
    return read_manifest_file(*manifest_path_for(root, id))->layers[0].digest;
  };
  const std::string past = digest_of("past-manifest");
  const std::string older = digest_of("older-marker");
  const std::string busy = digest_of("busy");
  test::write_file(*removing_marker_path_for(root, "past-manifest"), past + "\n");
  fs::remove(*manifest_path_for(root, "past-manifest"));
  test::write_file(*removing_marker_path_for(root, "older-marker"), "");
  test::write_file(*removing_marker_path_for(root, "busy"), busy + "\n");
  auto held = acquire_store_model_lock(root, "busy");
  ASSERT_TRUE(held.has_value());

  reclaim_stale_downloads(root);

  for (const auto& [id, digest] : {std::pair{"past-manifest", past}, std::pair{"older-marker", older}}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(fs::exists(blob_path_for(root, digest)));
    EXPECT_FALSE(fs::exists(root / id));
    EXPECT_FALSE(fs::exists(*manifest_path_for(root, id)));
    EXPECT_FALSE(fs::exists(*removing_marker_path_for(root, id)));
  }
  EXPECT_TRUE(fs::exists(blob_path_for(root, busy)));
  EXPECT_TRUE(fs::exists(*removing_marker_path_for(root, "busy")));
}

TEST(ModelsStaleDownloads, AMissingRootIsNoError) {
  reclaim_stale_downloads("/nonexistent/ardvex-root");
}

}  // namespace
}  // namespace ardvex::models
