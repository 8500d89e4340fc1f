// What tells one version of a file from another without reading it: the file
// system's identity of the file and the times and size it reports. A file
// replaced by another (copied over, renamed into place) differs in inode or
// change time even when its size and modification time were made to match.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  // The status change time: set by the system on every write, rename or
  // metadata change and, unlike the modification time, not settable.
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// stat with links followed.
std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path);
// The stamp of a file already open: whatever its name leads to by now.
std::expected<FileStamp, std::error_code> file_stamp(const UniqueFd& fd);

// A name for an open file that leads to it and nothing else, however its
// own name has been renamed over since (/proc/self/fd/N), for libraries
// that open files by name. Valid while `fd` stays open.
std::filesystem::path open_file_name(const UniqueFd& fd);

}  // namespace ardvex::platform
