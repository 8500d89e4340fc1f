#include "app/document_kind.hpp"

#include <sys/stat.h>

#include <array>

#include "ardvex/common/ascii.hpp"

namespace ardvex::desktop {

namespace {

constexpr std::array<std::string_view, 38> kProgramExtensions = {
    // POSIX scripts, programs and launchers
    "sh", "bash", "zsh", "fish", "csh", "ksh", "py", "pyw", "pl", "rb", "php", "js", "mjs", "jar", "run",
    "bin", "appimage", "desktop", "deb", "rpm",
    // Windows
    "exe", "com", "bat", "cmd", "ps1", "vbs", "vbe", "wsf", "msi", "scr", "lnk", "reg", "hta", "cpl",
    // macOS
    "app", "command", "pkg", "dmg"};

}  // namespace

bool has_program_extension(std::string_view file_name) {
  const std::size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  for (std::string_view program : kProgramExtensions)
    if (equals_ignore_ascii_case(extension, program)) return true;
  return false;
}

bool opens_as_document(const std::filesystem::path& path) {
  if (has_program_extension(path.filename().native())) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

}  // namespace ardvex::desktop
