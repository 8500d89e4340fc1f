// Small store file helpers: staging removal, bounded record reads, line files
// and checksum texts, and the file stems the catalog knows.
#include "ardvex/models/store_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

const std::string kDigest(64, 'a');

TEST(ModelsRegistryFiles, RelocationStagingRemovalRefusesUnsafeInput) {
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

TEST(ModelsRegistryFiles, LineFilesAndChecksumTexts) {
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

TEST(ModelsRegistryFiles, RecordFilesAreReadWithASizeLimit) {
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

TEST(ModelsRegistryFiles, CatalogFileStemsAreLowerCase) {
  std::vector<CatalogModel> list(3);
  list[0].id = "Qwen3.5-2B";
  list[1].id = "gemma-4:e4b";
  list[2].id = ".bad";
  EXPECT_EQ(catalog_file_stems(list), (std::set<std::string>{"qwen3.5-2b", "gemma-4-e4b"}));
}

}  // namespace
}  // namespace ardvex::models
