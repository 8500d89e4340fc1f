#include "ardvex/common/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace ardvex::platform {

namespace {

int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{
      .device = static_cast<uint64_t>(st.st_dev),
      .inode = static_cast<uint64_t>(st.st_ino),
      .size = static_cast<uint64_t>(st.st_size),
      .modified_ns = nanoseconds(st.st_mtim),
      .changed_ns = nanoseconds(st.st_ctim),
  };
}

}  // namespace

std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return stamp_of(st);
}

std::expected<FileStamp, std::error_code> file_stamp(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return stamp_of(st);
}

std::filesystem::path open_file_name(const UniqueFd& fd) {
  return std::filesystem::path("/proc/self/fd") / std::to_string(fd.get());
}

}  // namespace ardvex::platform
