// Which files of a knowledge base's folder get indexed. The walk goes depth
// first without following symbolic links, skips build and hidden folders,
// keeps files with a text extension up to 5 MiB, and never fails: every file
// it leaves out and every entry it cannot read is counted, so the indexing
// run can tell a clean scan from one that missed part of the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::kb {

inline constexpr uint64_t kMaxIndexedFileBytes = 5'242'880;

struct ScannedFile {
  std::string path;   // the folder as given, joined with the path below it
  int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC; 0 before that
  uint64_t size = 0;

  bool operator==(const ScannedFile&) const = default;
};

struct KbFolderScan {
  std::vector<ScannedFile> files;  // walk order
  uint64_t seen = 0;               // regular files met
  uint64_t kept = 0;
  uint64_t unsupported = 0;  // no extension, or not a text extension
  uint64_t too_large = 0;
  uint64_t non_utf8 = 0;  // path not UTF-8
  uint64_t errors = 0;    // unreadable directories and metadata
};

KbFolderScan scan_kb_folder(const std::filesystem::path& folder);
bool is_skipped_dir_name(std::string_view name);
// `extension` already lower-cased.
bool is_indexable_extension(std::string_view extension);

}  // namespace ardvex::kb
