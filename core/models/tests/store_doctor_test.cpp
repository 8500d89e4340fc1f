#include "ardvex/models/store_doctor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ardvex/models/store_locks.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "relocation_support.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using namespace ardvex::models::test;

namespace {

const std::vector<std::pair<std::string, std::string>> kDoctorFiles{{"m.gguf", "weights"},
                                                              {"mmproj.gguf", "projector"}};

CatalogModel catalog_entry(const std::string& id, std::vector<ExpectedBlob> blobs) {
  CatalogModel model;
  model.id = id;
  model.expected_blobs = std::move(blobs);
  return model;
}

}  // namespace

TEST(ModelsStoreDoctor, FindsAndRepairsABrokenViewAndListsOrphans) {
  TwoRoots roots;
  const fs::path root = roots.src.path();
  auto blobs = roots.install(root, "fam:m", kDoctorFiles);
  ExpectedBlob never_installed = blobs[0];
  never_installed.path = "repo/extra.gguf";
  never_installed.sha256 = std::string(64, 'e');
  never_installed.necessity = Necessity::recommended;
  ExpectedBlob optional_one = never_installed;
  optional_one.path = "repo/optional.gguf";
  optional_one.necessity = Necessity::optional;
  auto with_extras = blobs;
  with_extras.push_back(never_installed);
  with_extras.push_back(optional_one);
  const std::vector<CatalogModel> catalog{catalog_entry("fam:m", with_extras),
                                          catalog_entry("fam:absent", blobs)};
  fs::remove(root / "fam-m" / "m.gguf");
  write_file(blob_path_for(root, std::string(64, 'c')), "nobody's");
  write_file(blob_path_for(root, std::string(64, 'a')), "nobody's either");
  write_file(root / ".blobs" / "sha256-ABC", "not a blob name");

  auto report = check_store_health(root, true, catalog, roots.data.path());
  ASSERT_TRUE(report) << report.error().context;
  ASSERT_EQ(report->models.size(), 1u);
  const ModelHealth& m = report->models[0];
  ASSERT_EQ(m.missing.size(), 2u);
  EXPECT_EQ(m.missing[0].path, blobs[0].path);
  EXPECT_TRUE(m.missing[0].blob_present);
  EXPECT_FALSE(m.missing[1].blob_present);
  EXPECT_FALSE(m.required_complete);
  EXPECT_FALSE(m.repairable);
  EXPECT_TRUE(has_missing_required(*report));
  ASSERT_TRUE(report->orphans);
  ASSERT_EQ(report->orphans->size(), 2u);
  EXPECT_EQ((*report->orphans)[0].digest, std::string(64, 'a'));
  EXPECT_EQ(report->orphan_bytes, 15u + 8u);

  const RepairOutcome repaired = repair_store_views(root, catalog);
  ASSERT_EQ(repaired.healed.size(), 1u);
  EXPECT_EQ(repaired.healed[0], (std::pair<std::string, std::uint64_t>{"fam:m", 1}));
  EXPECT_TRUE(repaired.failed.empty());
  EXPECT_EQ(read_file(root / "fam-m" / "m.gguf"), "weights");
  report = check_store_health(root, false, catalog, roots.data.path());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->orphans);
  EXPECT_FALSE(has_missing_required(*report));                         // only the recommended file is missing
  EXPECT_TRUE(fs::exists(blob_path_for(root, std::string(64, 'c'))));  // reported, never deleted
}

TEST(ModelsStoreDoctor, ADamagedManifestSkipsTheOrphanReportAndABusyModelFailsAlone) {
  TwoRoots roots;
  const fs::path root = roots.src.path();
  auto a = roots.install(root, "fam:a", {{"a.gguf", "a weights"}});
  auto b = roots.install(root, "fam:b", {{"b.gguf", "b weights"}});
  const std::vector<CatalogModel> catalog{catalog_entry("fam:a", a), catalog_entry("fam:b", b)};
  write_file(root / ".manifests" / "broken.json", "{ not a manifest");
  auto report = check_store_health(root, true, catalog, roots.data.path());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->orphans);
  EXPECT_EQ(report->models.size(), 2u);

  fs::remove(root / "fam-a" / "a.gguf");
  fs::remove(root / "fam-b" / "b.gguf");
  ardvex::testing::ForkedChild held(holding_lock([&] { return acquire_store_model_lock(root, "fam:a"); }));
  ASSERT_TRUE(held.wait_ready());
  const RepairOutcome repaired = repair_store_views(root, catalog);
  held.release();
  ASSERT_EQ(repaired.failed.size(), 1u);
  EXPECT_EQ(repaired.failed[0].first, "fam:a");
  EXPECT_TRUE(repaired.failed[0].second.starts_with("取 ")) << repaired.failed[0].second;
  ASSERT_EQ(repaired.healed.size(), 1u);
  EXPECT_EQ(repaired.healed[0].first, "fam:b");
}

// Two names of one file count once; an empty leftover folder counts as one
// thing; a missing path counts as nothing.
TEST(ModelsStoreDoctor, DistinctFilesCountEachFileOnce) {
  ardvex::testing::TempDir root("ardvex-distinct");
  const fs::path staged = root.path() / ".import-staging.1.2" / "m.gguf";
  fs::create_directories(staged.parent_path());
  std::ofstream(staged, std::ios::binary) << std::string(1000, 'w');
  fs::create_directories(root.path() / ".blobs");
  fs::create_hard_link(staged, root.path() / ".blobs" / "sha256-aa");
  std::ofstream(root.path() / "other.tmp", std::ios::binary) << "xyz";
  fs::create_directories(root.path() / ".import-staging.3.4");

  DistinctFiles files(root.path());
  for (const char* path : {".import-staging.1.2", ".blobs/sha256-aa", "other.tmp", ".import-staging.3.4", "gone"})
    files.add(path);
  const FileTally tally = files.tally();
  EXPECT_EQ(tally.files, 3u);
  EXPECT_EQ(tally.bytes, 1003u);
}
