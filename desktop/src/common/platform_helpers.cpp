#include "common/platform_helpers.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cmath>
#include <sstream>

#include "ardvex/common/browser.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/system_info.hpp"
#include "ardvex/common/system_memory.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {
namespace {

std::optional<std::filesystem::path> home_folder() {
  if (auto home = platform::env_nonempty("HOME")) return std::filesystem::path(*home);
  if (auto profile = platform::env_nonempty("USERPROFILE")) return std::filesystem::path(*profile);
  return std::nullopt;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_lossy(text, i);
    if (c.code_point <= 0x1F || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return true;
    i += c.length == 0 ? 1 : c.length;
  }
  return false;
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Mount points in /proc/self/mounts write blanks and the like as "\ooo".
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>(std::stoi(std::string(digits), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool is_leading_path(const std::filesystem::path& lead, const std::filesystem::path& path) {
  auto p = path.begin();
  for (auto l = lead.begin(); l != lead.end(); ++l, ++p) {
    if (l->empty()) continue;  // the trailing empty part of "/"
    if (p == path.end() || *l != *p) return false;
  }
  return true;
}

std::optional<std::uint64_t> home_disk_bytes() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  const auto mounts = platform::read_whole_file("/proc/self/mounts");
  if (!mounts) return std::nullopt;
  std::istringstream lines(*mounts);
  std::string line;
  std::filesystem::path best;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device;
    std::string mount_point;
    if (!(fields >> device >> mount_point)) continue;
    const std::filesystem::path point(unescape_mount_field(mount_point));
    if (!is_leading_path(point, *home)) continue;
    if (!found || point.string().size() > best.string().size()) {
      best = point;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(best.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
}

std::optional<std::string> host_name() {
  const auto text = platform::read_whole_file("/proc/sys/kernel/hostname");
  if (!text) return std::nullopt;
  std::string name(trim_unicode_ws(*text));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

void open_in_file_manager(std::string_view path_text) {
  if (has_control_character(path_text) || path_text.find("://") != std::string_view::npos) return;
  std::filesystem::path path(path_text);
  if (path_text.starts_with("~/")) {
    if (auto home = home_folder()) path = *home / std::filesystem::path(path_text.substr(2));
  }
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return;
  (void)platform::open_local_path(canonical);
}

std::optional<std::filesystem::path> parse_xdg_download_dir(std::string_view user_dirs_text,
                                                            const std::filesystem::path& home) {
  std::istringstream lines{std::string(user_dirs_text)};
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(lines, line)) {
    std::string_view entry = trim_unicode_ws(line);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!entry.starts_with(kKey)) continue;
    entry.remove_prefix(kKey.size());
    if (entry.size() < 2 || entry.front() != '"' || entry.back() != '"') continue;
    entry = entry.substr(1, entry.size() - 2);
    // The file allows "$HOME/…" or an absolute path, nothing else.
    if (entry == "$HOME") {
      found = home;
    } else if (entry.starts_with("$HOME/")) {
      found = home / std::filesystem::path(entry.substr(6));
    } else if (entry.starts_with('/')) {
      found = std::filesystem::path(entry);
    }
  }
  // A Downloads entry that names the home folder itself means "no such folder".
  if (found && *found == home) return std::nullopt;
  return found;
}

std::optional<std::filesystem::path> downloads_dir() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  std::filesystem::path config = *home / ".config";
  if (auto xdg = platform::env_nonempty("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) config = *xdg;
  if (const auto text = platform::read_whole_file(config / "user-dirs.dirs")) {
    if (auto configured = parse_xdg_download_dir(*text, *home); configured && is_folder(*configured)) {
      return configured;
    }
  }
  const auto fallback = *home / "Downloads";
  if (is_folder(fallback)) return fallback;
  return std::nullopt;
}

std::string machine_size_text(std::uint64_t bytes) {
  const double gib = static_cast<double>(bytes) / static_cast<double>(1ULL << 30);
  if (gib >= 1000.0) return fmt::format("{:.1f}T", gib / 1024.0);
  return fmt::format("{}G", static_cast<std::uint64_t>(std::llround(gib)));
}

std::string hardware_label(std::string_view processor, std::uint64_t memory_bytes,
                           std::optional<std::uint64_t> disk_bytes) {
  std::string label;
  const std::string_view brand = trim_unicode_ws(processor);
  if (!brand.empty()) label = std::string(brand) + " · ";
  label += machine_size_text(memory_bytes);
  if (disk_bytes) label += " · " + machine_size_text(*disk_bytes);
  return label;
}

std::optional<MachineDescription> describe_machine() {
  auto name = host_name();
  if (!name) return std::nullopt;
  const auto memory = platform::read_system_memory();
  if (!memory || memory->total_bytes == 0) return std::nullopt;
  return MachineDescription{
      *name, hardware_label(platform::cpu_brand().value_or(""), memory->total_bytes, home_disk_bytes())};
}

}  // namespace ardvex::desktop
