#include "ardvex/kb/folder_scan.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::kb {
namespace fs = std::filesystem;

namespace {

constexpr auto kSkippedDirs = std::to_array<std::string_view>({
    "node_modules",
    "target",
    "dist",
    "build",
    "_dl",
    "vendor",
    "__pycache__",
    "out",
    "coverage",
    "obj",
    "Pods",
    "DerivedData",
});

constexpr auto kIndexedExtensions = std::to_array<std::string_view>({
    "txt",  "md",  "markdown", "rst", "org",  "tex",  "rs",   "ts",   "tsx",   "js",   "jsx",
    "mjs",  "cjs", "py",       "go",  "rb",   "php",  "java", "kt",   "swift", "c",    "h",
    "cpp",  "hpp", "cc",       "cs",  "json", "toml", "yaml", "yml",  "xml",   "html", "css",
    "scss", "sh",  "bash",     "zsh", "sql",  "csv",  "ini",  "conf",
});

int64_t nanos_since_epoch(fs::file_time_type when) {
  const auto sys = std::chrono::file_clock::to_sys(when);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<int64_t>(ns);
}

// The part after the last '.', none when the only '.' starts the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

void take_file(const fs::path& path, fs::file_type type, KbFolderScan& scan) {
  ++scan.seen;
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) {
    ++scan.non_utf8;
    return;
  }
  const auto ext = extension_of(path.filename().native());
  if (!ext || !is_indexable_extension(ascii_lower(*ext))) {
    ++scan.unsupported;
    return;
  }
  std::error_code ec;
  // A pipe or device has no size to ask for; it is kept, and reading it
  // later fails on its own.
  const auto size = type == fs::file_type::regular ? fs::file_size(path, ec) : 0;
  if (ec) {
    ++scan.errors;
    return;
  }
  const auto mtime = fs::last_write_time(path, ec);
  if (ec) {
    ++scan.errors;
    return;
  }
  if (size > kMaxIndexedFileBytes) {
    ++scan.too_large;
    return;
  }
  scan.files.push_back(ScannedFile{text, nanos_since_epoch(mtime), size});
  ++scan.kept;
}

void walk(const fs::path& dir, KbFolderScan& scan) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    ++scan.errors;
    return;
  }
  for (const fs::directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    const fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec) {
      ++scan.errors;
    } else if (fs::is_symlink(status)) {
      // Links to files or folders stay out: they may point outside the folder.
    } else if (fs::is_directory(status)) {
      const std::string name = entry.path().filename().native();  // a copy: filename() is a temporary
      if (is_valid_utf8(name) && !is_skipped_dir_name(name)) walk(entry.path(), scan);
    } else {
      take_file(entry.path(), status.type(), scan);
    }
    it.increment(ec);
    if (ec) {
      ++scan.errors;
      return;
    }
  }
}

}  // namespace

bool is_skipped_dir_name(std::string_view name) {
  return name.starts_with('.') || std::ranges::find(kSkippedDirs, name) != kSkippedDirs.end();
}

bool is_indexable_extension(std::string_view extension) {
  return std::ranges::find(kIndexedExtensions, extension) != kIndexedExtensions.end();
}

KbFolderScan scan_kb_folder(const fs::path& folder) {
  KbFolderScan scan;
  walk(folder, scan);
  return scan;
}

}  // namespace ardvex::kb
