#include "ardvex/common/profiles.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/quoted.hpp"
#include "ardvex/common/utf8.hpp"
#include "text_util.hpp"

namespace ardvex {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameLengthText = "profile 名须 1-64 字符: ";
constexpr std::string_view kNameCharsText =
    "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: ";
constexpr std::string_view kSymlinkText = " 是符号链接，拒绝（profile 必须是真实目录，防写到隔离区外）";
constexpr std::string_view kMarkerReadText = "读取 active_profile 失败: ";
constexpr std::string_view kMarkerInvalidText = "active_profile 标记内容非法: ";
constexpr std::string_view kMarkerRepairText = "（请修复或删除）";
constexpr std::string_view kLegacyMoveText = "迁移旧 config.toml 到 profiles/default 失败";
constexpr std::string_view kResolveDirText = "建 profile 目录失败: ";
constexpr std::string_view kCreateText = "建 profile 失败: ";
constexpr std::string_view kExistsText = "profile 已存在: ";
constexpr std::string_view kSwitchBusyText = "profile 正被另一进程切换，请稍后重试";

constexpr size_t kMaxNameBytes = 64;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::unexpected<Error<ProfileErrc>> io_error(std::string_view context, const fs::path& p,
                                             std::error_code ec) {
  return fail(ProfileErrc::Io, detail::over(fmt::format("{}{}", context, p.string()), ec.message()));
}

fs::path profiles_dir(const fs::path& root) {
  return root / "profiles";
}

}  // namespace

ProfileResult<void> validate_profile_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) {
    return fail(ProfileErrc::InvalidName,
                fmt::format("{}{}", kNameLengthText, quoted(name, QuoteStyle::Debug)));
  }
  if (!std::all_of(name.begin(), name.end(), is_name_char)) {
    return fail(ProfileErrc::InvalidName, fmt::format("{}{}", kNameCharsText, name));
  }
  return {};
}

ProfileResult<void> refuse_symlinked_dir(const fs::path& path) {
  auto link = platform::is_symlink_no_follow(path);
  if (link && *link) return fail(ProfileErrc::SymlinkedDir, fmt::format("{}{}", path.string(), kSymlinkText));
  return {};
}

ProfileResult<std::string> read_active_profile_name(const fs::path& data_root) {
  const fs::path marker = data_root / "active_profile";
  auto read = platform::read_whole_file(marker);
  if (!read) {
    const auto ec = read.error();
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return std::string(kDefaultProfileName);
    }
    return fail(ProfileErrc::BadMarker,
                detail::over(fmt::format("{}{}", kMarkerReadText, marker.string()), ec.message()));
  }
  const std::string& text = *read;
  if (!is_valid_utf8(text)) {
    return fail(ProfileErrc::BadMarker, detail::over(fmt::format("{}{}", kMarkerReadText, marker.string()),
                                                     "stream did not contain valid UTF-8"));
  }
  const std::string_view name = trim_unicode_ws(text);
  if (auto ok = validate_profile_name(name); !ok) {
    return fail(ProfileErrc::BadMarker,
                detail::over(fmt::format("{}{}{}", kMarkerInvalidText, marker.string(), kMarkerRepairText),
                             ok.error().context));
  }
  return std::string(name);
}

ProfileResult<std::string> current_profile_name() {
  return read_active_profile_name(resolve_data_root());
}

ProfileResult<fs::path> resolve_active_profile_dir() {
  const fs::path root = resolve_data_root();
  const fs::path profiles = profiles_dir(root);
  std::error_code ec;
  if (fs::is_regular_file(root / "config.toml", ec) && !fs::exists(fs::symlink_status(profiles, ec))) {
    if (auto err = ensure_data_root(root)) return io_error("", root, err);
    fs::create_directories(profiles / kDefaultProfileName, ec);
    if (ec) return io_error("", profiles / kDefaultProfileName, ec);
    fs::rename(root / "config.toml", profiles / kDefaultProfileName / "config.toml", ec);
    if (ec) return fail(ProfileErrc::Io, detail::over(kLegacyMoveText, ec.message()));
  }
  if (auto ok = refuse_symlinked_dir(profiles); !ok) return std::unexpected(ok.error());
  auto name = read_active_profile_name(root);
  if (!name) return std::unexpected(name.error());
  const fs::path dir = profiles / *name;
  if (auto ok = refuse_symlinked_dir(dir); !ok) return std::unexpected(ok.error());
  if (auto err = ensure_data_root(root)) return io_error(kResolveDirText, dir, err);
  fs::create_directories(dir, ec);
  if (ec) return io_error(kResolveDirText, dir, ec);
  return dir;
}

std::vector<std::string> list_profiles() {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(profiles_dir(resolve_data_root()), ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code e1;
    std::error_code e2;
    if (entry.is_symlink(e1) || e1) continue;
    if (!entry.is_directory(e2) || e2) continue;
    std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

ProfileResult<void> create_profile(std::string_view name) {
  if (auto ok = validate_profile_name(name); !ok) return ok;
  const fs::path root = resolve_data_root();
  const fs::path dir = profiles_dir(root) / name;
  if (auto ok = refuse_symlinked_dir(profiles_dir(root)); !ok) return ok;
  if (auto ok = refuse_symlinked_dir(dir); !ok) return ok;
  std::error_code ec;
  if (fs::exists(dir, ec)) return fail(ProfileErrc::AlreadyExists, fmt::format("{}{}", kExistsText, name));
  if (auto err = ensure_data_root(root)) return io_error(kCreateText, dir, err);
  fs::create_directories(dir, ec);
  if (ec) return io_error(kCreateText, dir, ec);
  return {};
}

ProfileResult<void> switch_active_profile(std::string_view name) {
  if (auto ok = validate_profile_name(name); !ok) return ok;
  const fs::path root = resolve_data_root();
  const fs::path dir = profiles_dir(root) / name;
  if (auto ok = refuse_symlinked_dir(profiles_dir(root)); !ok) return ok;
  if (auto ok = refuse_symlinked_dir(dir); !ok) return ok;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return fail(ProfileErrc::NotFound,
                fmt::format("profile 不存在: {}（先 `ardvex config profile new {}`）", name, name));
  }
  if (auto err = ensure_data_root(root)) return io_error("", root, err);
  auto lock = acquire_exclusive_file_lock(root / "active_profile.lock", kSwitchBusyText);
  if (!lock) return fail(ProfileErrc::Io, lock.error().context);
  if (auto w = write_file_atomically(root / "active_profile", name); !w) {
    return fail(ProfileErrc::Io, w.error().context);
  }
  return {};
}

}  // namespace ardvex
