#include "ardvex/models/download_verify.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ardvex/models/licence_notice.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace ardvex::models {
namespace {

namespace fs = std::filesystem;

ExpectedBlob blob_of(const fs::path& file, std::string path) {
  auto digest = sha256_file(file);
  EXPECT_TRUE(digest.has_value());
  ExpectedBlob b;
  b.path = std::move(path);
  b.sha256 = digest ? digest->sha256 : std::string();
  b.size = digest ? digest->size : 0;
  return b;
}

// Each case shapes a folder that holds "a.gguf" ("weights") and its expected
// list, then names the result.
TEST(ModelsDownloadVerify, ComparesTheFolderWithTheExpectedFilesExactly) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir, std::vector<ExpectedBlob>& blobs)> shape;
    std::string error;  // empty: verifies
  };
  const Case cases[] = {
      {"exact", [](const fs::path&, std::vector<ExpectedBlob>&) {}, ""},
      {"parts record beside the file",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) { test::write_file(dir / "a.gguf.parts", "rec"); },
       ""},
      {"digest in upper case",
       [](const fs::path&, std::vector<ExpectedBlob>& b) {
         for (char& c : b[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       ""},
      {"catalog path with folders",
       [](const fs::path&, std::vector<ExpectedBlob>& b) { b[0].path = "sub/dir/a.gguf"; }, ""},
      {"file in a sub-folder",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) {
         fs::create_directories(dir / "x");
         fs::rename(dir / "a.gguf", dir / "x" / "a.gguf");
       },
       ""},
      {"extra file",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) { test::write_file(dir / "README.md", "hi"); },
       "下载含未在 expectedBlobs 声明的文件 `README.md`（拒绝就位，防未校验内容混入）"},
      {"one byte short",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) { test::write_file(dir / "a.gguf", "weight"); },
       "a.gguf：大小 6 ≠ 期望 7（下载不完整或被篡改）"},
      {"same length, other bytes",
       [](const fs::path& dir, std::vector<ExpectedBlob>& b) {
         test::write_file(dir / "a.gguf", "weightz");
         b[0].sha256 = std::string(64, 'a');
       },
       "a.gguf：sha256 "},
      {"missing file", [](const fs::path& dir, std::vector<ExpectedBlob>&) { fs::remove(dir / "a.gguf"); },
       "缺期望文件 a.gguf（include 未拉到 / 文件名变更）"},
      {"two of the same name",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) {
         test::write_file(dir / "x" / "a.gguf", "weights");
       },
       "下载目录有同名文件 `a.gguf`，无法按 basename 唯一校验（拒绝就位）"},
      {"symbolic link",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) {
         const fs::path outside = dir.string() + "-real";
         fs::rename(dir / "a.gguf", outside);
         fs::create_symlink(outside, dir / "a.gguf");
       },
       "下载的文件里有软链接"},
      {"nothing expected", [](const fs::path&, std::vector<ExpectedBlob>& b) { b.clear(); },
       "catalog 未声明 expectedBlobs，无法校验完整性（fail-closed 拒绝就位未校验内容）"},
      {"licence notice of the store",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) {
         write_licence_notice(dir, ReviewedLicense{"GEMMA", true, std::nullopt});
       },
       ""},
      {"licence notice with other text",
       [](const fs::path& dir, std::vector<ExpectedBlob>&) {
         test::write_file(dir / "LICENSE-Gemma.txt", "edited");
       },
       "下载含未在 expectedBlobs 声明的文件 `LICENSE-Gemma.txt`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("ardvex-verify");
    test::write_file(dir.path() / "a.gguf", "weights");
    std::vector<ExpectedBlob> blobs{blob_of(dir.path() / "a.gguf", "repo/a.gguf")};
    blobs[0].path = "a.gguf";
    c.shape(dir.path(), blobs);
    auto verified = verify_dir_against_expected_blobs(dir.path(), blobs, std::nullopt);
    std::error_code ignored;
    fs::remove(dir.path().string() + "-real", ignored);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.has_value()) << verified.error().context;
    } else {
      ASSERT_FALSE(verified.has_value());
      EXPECT_TRUE(verified.error().context.starts_with(c.error)) << verified.error().context;
    }
  }
}

TEST(ModelsDownloadVerify, ABlobTheStoreHoldsIsCheckedBySizeOnly) {
  testing::TempDir dir("ardvex-verify");
  testing::TempDir store("ardvex-verify-store");
  test::write_file(dir.path() / "a.gguf", "weights");
  ExpectedBlob blob = blob_of(dir.path() / "a.gguf", "a.gguf");
  test::write_file(dir.path() / "a.gguf", "wrongly");  // same size, other bytes
  EXPECT_FALSE(verify_dir_against_expected_blobs(dir.path(), std::vector{blob}, store.path()).has_value());
  test::write_file(blob_path_for(store.path(), blob.sha256), "weights");
  EXPECT_TRUE(verify_dir_against_expected_blobs(dir.path(), std::vector{blob}, store.path()).has_value());
}

TEST(ModelsDownloadVerify, HashingReportsProgressFromZeroToTheEnd) {
  testing::TempDir dir("ardvex-hash");
  test::write_file(dir.path() / "f", std::string(200'000, 'x'));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto digest = hash_file_sha256_with_progress(
      dir.path() / "f", [&](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); });
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, sha256_file(dir.path() / "f")->sha256);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 200'000}));
  EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>{200'000, 200'000}));
  EXPECT_FALSE(hash_file_sha256_with_size(dir.path() / "missing").has_value());
}

}  // namespace
}  // namespace ardvex::models
