// Files of recorded runs: referenced by their canonical path, or copied into
// the content-addressed artifacts folder once per content and name.
#include "ardvex/history/media.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ardvex/history/store.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::history {
namespace {
namespace fs = std::filesystem;

// BLAKE3 of the three bytes 00 01 02 (the published test vector of length 3).
constexpr std::string_view kThreeByteDigest =
    "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f";

class HistoryMedia : public ::testing::Test {
 protected:
  fs::path write_file(const fs::path& name, std::string_view content) {
    const fs::path path = source_dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // A sparse file of `size` bytes: nothing but a hole, cheap to make.
  fs::path sparse_file(const fs::path& name, uint64_t size) {
    const fs::path path = source_dir_ / name;
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, size);
    return path;
  }
  std::vector<std::string> artifact_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root() / "artifacts", ec)) {
      names.push_back(fs::relative(entry.path(), root() / "artifacts").string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const fs::path& root() const { return root_dir_.path(); }

  ardvex::testing::TempDir root_dir_{"ardvex-history-root"};
  ardvex::testing::TempDir source_dir_holder_{"ardvex-history-src"};
  const fs::path source_dir_ = source_dir_holder_.path();
};

TEST_F(HistoryMedia, ReferencesByCanonicalPathWhenCopyingIsOff) {
  const fs::path file = write_file("photo.png", "pixels");
  fs::create_directory(source_dir_ / "sub");
  fs::create_symlink(file, source_dir_ / "sub" / "link.png");

  auto staged =
      stage_history_artifact(root(), source_dir_ / "sub" / ".." / "sub" / "link.png", kMaxCopyBytes, false);
  ASSERT_TRUE(staged) << staged.error().context;
  EXPECT_EQ(staged->uri, fs::canonical(file).string());
  EXPECT_EQ(staged->bytes, 6u);
  EXPECT_FALSE(fs::exists(root() / "artifacts"));

  // A relative path is made absolute.
  const fs::path previous = fs::current_path();
  fs::current_path(source_dir_);
  auto relative = stage_history_artifact(root(), "photo.png", kMaxCopyBytes, false);
  fs::current_path(previous);
  ASSERT_TRUE(relative) << relative.error().context;
  EXPECT_EQ(relative->uri, fs::canonical(file).string());
}

TEST_F(HistoryMedia, CopiesUnderTheBlake3DigestOfTheContent) {
  const fs::path file = write_file("three.bin", std::string("\x00\x01\x02", 3));
  auto staged = stage_history_artifact(root(), file, kMaxCopyBytes, true);
  ASSERT_TRUE(staged) << staged.error().context;
  EXPECT_EQ(staged->uri, "artifacts/" + std::string(kThreeByteDigest) + "/three.bin");
  EXPECT_EQ(staged->bytes, 3u);
  EXPECT_EQ(slurp(root() / staged->uri), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(artifact_entries(), (std::vector<std::string>{std::string(kThreeByteDigest),
                                                          std::string(kThreeByteDigest) + "/three.bin"}));
}

TEST_F(HistoryMedia, EqualContentIsStoredOncePerNameAndAnExistingFileIsKept) {
  const fs::path a = write_file("a.txt", "same content");
  auto first = stage_history_artifact(root(), a, kMaxCopyBytes, true);
  ASSERT_TRUE(first) << first.error().context;
  // What is in place stays untouched, even when it differs: it is not compared.
  std::ofstream(root() / first->uri, std::ios::binary | std::ios::trunc) << "planted";
  auto second = stage_history_artifact(root(), a, kMaxCopyBytes, true);
  ASSERT_TRUE(second) << second.error().context;
  EXPECT_EQ(second->uri, first->uri);
  EXPECT_EQ(slurp(root() / first->uri), "planted");

  // The same content under another name: a second file in the same folder.
  const fs::path b = write_file("b.txt", "same content");
  auto other = stage_history_artifact(root(), b, kMaxCopyBytes, true);
  ASSERT_TRUE(other) << other.error().context;
  const std::string hash = fs::path(first->uri).parent_path().filename().string();
  EXPECT_EQ(other->uri, "artifacts/" + hash + "/b.txt");
  // No staging file is left behind.
  EXPECT_EQ(artifact_entries(), (std::vector<std::string>{hash, hash + "/a.txt", hash + "/b.txt"}));
}

TEST_F(HistoryMedia, CopiesUpTo256MiBOnceAndReferencesLargerFiles) {
  constexpr uint64_t kLimit = 268'435'456;
  const fs::path at_limit = sparse_file("big.raw", kLimit);
  auto first = stage_history_artifact(root(), at_limit, kMaxCopyBytes, true);
  ASSERT_TRUE(first) << first.error().context;
  EXPECT_TRUE(first->uri.starts_with("artifacts/")) << first->uri;
  EXPECT_EQ(first->bytes, kLimit);
  EXPECT_EQ(fs::file_size(root() / first->uri), kLimit);

  // Recorded again: the same location, still one file and no staging left.
  auto again = stage_history_artifact(root(), at_limit, kMaxCopyBytes, true);
  ASSERT_TRUE(again) << again.error().context;
  EXPECT_EQ(again->uri, first->uri);
  const std::string hash = fs::path(first->uri).parent_path().filename().string();
  EXPECT_EQ(artifact_entries(), (std::vector<std::string>{hash, hash + "/big.raw"}));

  const fs::path over = sparse_file("bigger.raw", kLimit + 1);
  auto referenced = stage_history_artifact(root(), over, kMaxCopyBytes, true);
  ASSERT_TRUE(referenced) << referenced.error().context;
  EXPECT_EQ(referenced->uri, fs::canonical(over).string());
  EXPECT_EQ(referenced->bytes, kLimit + 1);
}

TEST_F(HistoryMedia, RefusesWhatIsNotANonEmptyRegularFile) {
  const fs::path empty = write_file("empty.wav", "");
  const fs::path missing = source_dir_ / "missing.wav";
  struct Case {
    fs::path path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {empty, "空文件"},
      {source_dir_, "不是普通文件"},
      {missing, "No such file or directory"},
  };
  for (bool copy : {false, true}) {
    for (const Case& c : cases) {
      auto staged = stage_history_artifact(root(), c.path, kMaxCopyBytes, copy);
      ASSERT_FALSE(staged) << c.path;
      EXPECT_EQ(staged.error().kind, HistoryErrc::Io);
      EXPECT_EQ(staged.error().context, "IO 错误 " + c.path.string() + ": " + c.reason);
    }
  }
  EXPECT_FALSE(fs::exists(root() / "artifacts"));
}

TEST_F(HistoryMedia, ANameThatIsNotUtf8IsCopiedAsFileAndCannotBeReferenced) {
  const fs::path odd = write_file(fs::path(std::string("scan-\xff.png")), "image bytes");
  auto copied = stage_history_artifact(root(), odd, kMaxCopyBytes, true);
  ASSERT_TRUE(copied) << copied.error().context;
  EXPECT_TRUE(copied->uri.ends_with("/file")) << copied->uri;
  EXPECT_TRUE(fs::is_regular_file(root() / copied->uri));

  auto referenced = stage_history_artifact(root(), odd, kMaxCopyBytes, false);
  ASSERT_FALSE(referenced);
  EXPECT_EQ(referenced.error().kind, HistoryErrc::NonUtf8Path);
  EXPECT_TRUE(referenced.error().context.starts_with("路径非 UTF-8（暂不支持）: "))
      << referenced.error().context;
}

TEST_F(HistoryMedia, AFailedCopyLeavesNoStagingFile) {
  const fs::path file = write_file("a.txt", "content");
  // The artifacts folder cannot be made: a file holds its name.
  std::ofstream(root() / "artifacts") << "not a folder";
  auto blocked = stage_history_artifact(root(), file, kMaxCopyBytes, true);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, HistoryErrc::Io);
  EXPECT_TRUE(blocked.error().context.starts_with("IO 错误 " + (root() / "artifacts").string() + ": "))
      << blocked.error().context;

  // The hash folder cannot be made: the staging file is removed again.
  fs::remove(root() / "artifacts");
  auto first = stage_history_artifact(root(), write_file("probe.txt", "other"), kMaxCopyBytes, true);
  ASSERT_TRUE(first);
  const std::string taken = fs::path(first->uri).parent_path().filename().string();
  const fs::path same_content = write_file("c.txt", "other");
  fs::remove_all(root() / "artifacts" / taken);
  std::ofstream(root() / "artifacts" / taken) << "not a folder";
  auto no_dir = stage_history_artifact(root(), same_content, kMaxCopyBytes, true);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, HistoryErrc::Io);
  EXPECT_EQ(artifact_entries(), std::vector<std::string>{taken});
}

}  // namespace
}  // namespace ardvex::history
