// What the folder scan keeps, what it counts and why: skipped folders,
// text extensions, the size limit, links, names that are not UTF-8 and
// folders that cannot be read.
#include "ardvex/kb/folder_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "ardvex/testing/temp_home.hpp"
#include "kb_test_util.hpp"

namespace ardvex::kb {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> relative_paths(const KbFolderScan& scan, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : scan.files) out.push_back(fs::path(f.path).lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KbFolderScan, KeepsTextFilesAndCountsTheRest) {
  ardvex::testing::TempDir dir;
  const fs::path root = dir.path();
  for (const char* sub : {"Build", "build", ".git", "node_modules", "docs/deep", "Pods"}) {
    fs::create_directories(root / sub);
  }
  const std::pair<const char*, std::string> files[] = {
      {"a.txt", "text"},         {"Notes.MD", "text"},       {"data.JSON", "{}"},
      {"README", "text"},        {".bashrc", "text"},        {"archive.tar.gz", "x"},
      {"Build/x.md", "kept"},    {"build/y.md", "skipped"},  {".git/z.md", "skipped"},
      {"node_modules/q.js", ""}, {"docs/deep/c.cpp", "int"}, {"Pods/p.swift", ""},
      {"trailing.", "x"},
  };
  for (const auto& [name, bytes] : files) test::write_file(root / name, bytes);
  test::write_file(root / "exact.txt", "");
  fs::resize_file(root / "exact.txt", kMaxIndexedFileBytes);
  test::write_file(root / "over.txt", "");
  fs::resize_file(root / "over.txt", kMaxIndexedFileBytes + 1);
  fs::create_symlink(root / "a.txt", root / "link.txt");
  fs::create_directory_symlink(root / "docs", root / "linked-docs");
  test::write_file(root / "bad\xff.txt", "text");

  const KbFolderScan scan = scan_kb_folder(root);
  EXPECT_EQ(relative_paths(scan, root),
            (std::vector<std::string>{"Build/x.md", "Notes.MD", "a.txt", "data.JSON", "docs/deep/c.cpp",
                                      "exact.txt"}));
  EXPECT_EQ(scan.kept, 6u);
  EXPECT_EQ(scan.seen, 12u);        // files under skipped folders and links are not met
  EXPECT_EQ(scan.unsupported, 4u);  // README, .bashrc, archive.tar.gz, trailing.
  EXPECT_EQ(scan.too_large, 1u);
  EXPECT_EQ(scan.non_utf8, 1u);
  EXPECT_EQ(scan.errors, 0u);
  for (const auto& f : scan.files) {
    EXPECT_TRUE(f.path.starts_with(root.string() + "/")) << f.path;
    EXPECT_EQ(f.size, fs::file_size(f.path));
  }
}

TEST(KbFolderScan, ModificationTimesAreNanosecondsSinceTheEpoch) {
  ardvex::testing::TempDir dir;
  const auto file = dir.path() / "t.txt";
  test::write_file(file, "x");
  const auto when =
      std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}} + std::chrono::nanoseconds{123};
  fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  const auto scan = scan_kb_folder(dir.path());
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].mtime, 1'700'000'000'000'000'123);
}

TEST(KbFolderScan, AMissingFolderIsOneErrorAndNoFiles) {
  ardvex::testing::TempDir dir;
  const auto scan = scan_kb_folder(dir.path() / "nowhere");
  EXPECT_TRUE(scan.files.empty());
  EXPECT_EQ(scan.errors, 1u);
}

TEST(KbFolderScan, SkipAndExtensionLists) {
  for (const char* name : {"node_modules", "target", "dist", "build", "_dl", "vendor", "__pycache__", "out",
                           "coverage", "obj", "Pods", "DerivedData", ".git", ".anything"}) {
    EXPECT_TRUE(is_skipped_dir_name(name)) << name;
  }
  for (const char* name : {"Build", "src", "pods", "outs"}) EXPECT_FALSE(is_skipped_dir_name(name)) << name;
  EXPECT_TRUE(is_indexable_extension("conf"));
  EXPECT_TRUE(is_indexable_extension("md"));
  EXPECT_FALSE(is_indexable_extension("MD"));  // callers lower-case first
  EXPECT_FALSE(is_indexable_extension("gz"));
  EXPECT_FALSE(is_indexable_extension("pdf"));
}

}  // namespace
}  // namespace ardvex::kb
