#include "ardvex/common/data_root.hpp"

#include "ardvex/common/platform.hpp"

namespace ardvex {

std::filesystem::path resolve_home_dir() {
  if (auto v = platform::env_nonempty("USERPROFILE")) return *v;
  auto drive = platform::env_nonempty("HOMEDRIVE");
  auto path = platform::env_nonempty("HOMEPATH");
  if (drive && path) return *drive + *path;
  if (auto v = platform::env_nonempty("HOME")) return *v;
  return ".";
}

std::filesystem::path resolve_data_root() {
  return resolve_home_dir() / ".ardvex";
}

std::error_code ensure_data_root(const std::filesystem::path& root) {
  std::error_code ec;
  if (std::filesystem::is_directory(root, ec)) return {};
  if (root.has_parent_path()) {
    std::filesystem::create_directories(root.parent_path(), ec);
    if (ec) return ec;
  }
  return platform::make_dir(root, 0700);
}

}  // namespace ardvex
