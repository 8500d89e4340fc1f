#include "file_text.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace ardvex::records {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    ec = std::error_code(err != 0 ? err : EIO, std::generic_category());
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    ec = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace ardvex::records
