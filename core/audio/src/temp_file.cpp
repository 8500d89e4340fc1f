#include "temp_file.hpp"

#include <string>

#include "ardvex/common/random_id.hpp"

namespace ardvex::audio {

std::expected<TempFile, std::error_code> TempFile::create(std::string_view suffix) {
  std::error_code ec;
  const auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec);
  auto path = dir / ("ardvex-audio-" + generate_random_hex_id() + std::string(suffix));
  auto fd = platform::create_new_file(path, 0600);
  if (!fd) return std::unexpected(fd.error());
  return TempFile(std::move(path), std::move(*fd));
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() {
  remove();
}

void TempFile::remove() {
  fd_ = platform::UniqueFd();
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

}  // namespace ardvex::audio
