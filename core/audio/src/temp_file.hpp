// Uniquely named files in the system's temporary directory that are deleted
// when their owner drops them, on every path. The handle can be closed
// early while the duty to delete stays.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "ardvex/common/platform.hpp"

namespace ardvex::audio {

class TempFile {
 public:
  // A new file (never an existing one) named "ardvex-audio-<random>" plus
  // `suffix`, readable and writable by the owner only.
  static std::expected<TempFile, std::error_code> create(std::string_view suffix);

  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
    other.path_.clear();
  }
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  const platform::UniqueFd& fd() const { return fd_; }
  void close_handle() { fd_ = platform::UniqueFd(); }

 private:
  TempFile(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void remove();

  std::filesystem::path path_;
  platform::UniqueFd fd_;
};

}  // namespace ardvex::audio
