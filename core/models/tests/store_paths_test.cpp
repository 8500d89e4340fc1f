// Names and files of a store root: file stems, digest and name rules, the
// atomic replace, staging removal and the small line-file helpers.
#include "ardvex/models/store_layout.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

const std::string kDigest(64, 'a');

TEST(ModelsRegistryPaths, StemsFollowTheModelNameRule) {
  struct Case {
    std::string id;
    std::optional<std::string> stem;
  };
  const std::vector<Case> cases{
      {"qwen3:8b", "qwen3-8b"},
      {"qwen3-8b", "qwen3-8b"},
      {"a:b:c", "a-b-c"},
      {".hidden:x", std::nullopt},
      {"a/b:c", std::nullopt},
      {"a\\b", std::nullopt},
      {"", std::nullopt},
      {std::string(128, 'x'), std::string(128, 'x')},
      {std::string(129, 'x'), std::nullopt},
  };
  const fs::path root = "/store";
  for (const Case& c : cases) {
    EXPECT_EQ(model_id_to_file_stem(c.id), c.stem) << c.id;
    const auto manifest = manifest_path_for(root, c.id);
    ASSERT_EQ(manifest.has_value(), c.stem.has_value()) << c.id;
    if (manifest) {
      EXPECT_EQ(*manifest, root / ".manifests" / (*c.stem + ".json"));
      EXPECT_EQ(*pending_marker_path_for(root, c.id), root / ".manifests" / (".pending." + *c.stem));
    }
  }
  EXPECT_EQ(store_locks_dir(root), root / ".locks");
  EXPECT_EQ(blob_path_for(root, kDigest), root / ".blobs" / ("sha256-" + kDigest));
}

TEST(ModelsRegistryPaths, DigestTxnAndBaseNameRules) {
  struct Case {
    std::string text;
    bool digest, txn, base;
  };
  const std::vector<Case> cases{
      {kDigest, true, false, true},
      {std::string(64, 'A'), false, false, true},
      {std::string(63, 'a'), false, false, true},
      {std::string(63, 'a') + "g", false, false, true},
      {std::string(32, 'F'), false, true, true},
      {std::string(32, 'f'), false, true, true},
      {std::string(31, 'f') + "x", false, false, true},
      {".", false, false, false},
      {"..", false, false, false},
      {".hidden", false, false, false},
      {"a/b", false, false, false},
      {"a\\b", false, false, false},
      {"", false, false, false},
      {std::string(255, 'n'), false, false, true},
      {std::string(256, 'n'), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_sha256_hex_digest(c.text), c.digest) << c.text;
    EXPECT_EQ(is_hex_txn_id(c.text), c.txn) << c.text;
    EXPECT_EQ(is_plain_base_name(c.text), c.base) << c.text;
  }
}

TEST(ModelsRegistryPaths, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "deep" / "er" / "m.json";
  ASSERT_TRUE(atomic_write_file(target, "first").has_value());
  ASSERT_TRUE(atomic_write_file(target, "second").has_value());
  EXPECT_EQ(*platform::read_whole_file(target), "second");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"m.json"});  // no temporary file stays behind

  // A rename onto a non-empty folder fails: the folder stays and the temporary file is gone.
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder / "inside");
  auto failed = atomic_write_file(folder, "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(dir.path() / (".folder.tmp." + std::to_string(platform::current_pid()))));

  auto no_parent = atomic_write_file("m.json", "x");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().text, "原子写目标路径无父目录");
}

TEST(ModelsRegistryPaths, RelocationStagingRemovalRefusesUnsafeInput) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  const std::string txn(32, 'b');
  EXPECT_TRUE(remove_relocation_staging(root, txn).has_value());  // nothing there yet

  fs::create_directories(root / ".migrating" / txn / "sub");
  std::ofstream(root / ".migrating" / txn / "sub" / "f") << "x";
  fs::create_directories(root / ".migrating" / "other");
  ASSERT_TRUE(remove_relocation_staging(root, txn).has_value());
  EXPECT_FALSE(fs::exists(root / ".migrating" / txn));
  EXPECT_TRUE(fs::exists(root / ".migrating" / "other"));

  auto bad = remove_relocation_staging(root, "../../etc");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "非法 txn_id（非 32-hex）·拒构造删除路径");

  // A ".migrating" that is a link to elsewhere is never followed.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / txn);
  const fs::path linked = dir.path() / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(elsewhere, linked / ".migrating");
  auto refused = remove_relocation_staging(linked, txn);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, ".migrating 非普通目录（疑 symlink 篡改）");
  EXPECT_TRUE(fs::exists(elsewhere / txn));
}

TEST(ModelsRegistryPaths, LineFilesAndChecksumTexts) {
  testing::TempDir dir;
  EXPECT_EQ(read_line_list(dir.path() / "missing")->size(), 0u);
  std::ofstream(dir.path() / "marker") << "a\r\nb\n\nc";
  EXPECT_EQ(*read_line_list(dir.path() / "marker"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_FALSE(read_line_list(dir.path()).has_value());  // a folder is a read error, not empty

  struct Case {
    std::string text;
    std::optional<std::string> digest;
  };
  const std::vector<Case> cases{
      {kDigest + "  model.gguf\n", std::nullopt},
      {"header\n  " + kDigest + " \r\n" + std::string(64, 'b'), kDigest},
      {std::string(64, 'A') + "\n" + std::string(64, 'c'), std::string(64, 'c')},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_sha256_line(c.text), c.digest) << c.text;
}

TEST(ModelsRegistryPaths, RecordFilesAreReadWithASizeLimit) {
  testing::TempDir dir;
  const fs::path big = dir.path() / "big.json";
  {
    std::ofstream out(big, std::ios::binary);
    out << std::string(kMaxRecordFileBytes + 1, ' ');
  }
  auto read = read_record_file(big);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, std::errc::file_too_large);
  std::ofstream(dir.path() / "small.json") << "{}";
  EXPECT_EQ(*read_record_file(dir.path() / "small.json"), "{}");
  EXPECT_EQ(read_record_file(dir.path() / "none").error().code, std::errc::no_such_file_or_directory);
}

TEST(ModelsRegistryPaths, CatalogFileStemsAreLowerCase) {
  std::vector<CatalogModel> list(3);
  list[0].id = "Qwen3.5-2B";
  list[1].id = "gemma-4:e4b";
  list[2].id = ".bad";
  EXPECT_EQ(catalog_file_stems(list), (std::set<std::string>{"qwen3.5-2b", "gemma-4-e4b"}));
}

}  // namespace
}  // namespace ardvex::models
