#include "ardvex/models/root_report.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kProbeUnsupported = "当前平台暂不支持外置盘检测（目前仅 macOS 支持）";
constexpr std::string_view kProbeNoDirectory = "这个路径找不到可检测的已存在目录——请确认路径正确";
constexpr std::string_view kProbeIoPrefix = "检测这块盘失败：";

// Length of a valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0)
    len = 2, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0)
    len = 3, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0)
    len = 4, min = 0x10000;
  else
    return 0;
  if (i + len > s.size()) return 0;
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string_view store_root_display_label(const std::optional<VolumeRef>& volume) {
  return volume ? std::string_view(volume->id) : std::string_view("builtin");
}

std::string_view volume_role_name(VolumeRole role) {
  return role == VolumeRole::frontier ? "frontier" : "general";
}

std::string_view root_state_name(RootState state) {
  switch (state) {
    case RootState::online:
      return "online";
    case RootState::read_only:
      return "read_only";
    case RootState::unavailable:
      return "unavailable";
    case RootState::identity_conflict:
      return "identity_conflict";
  }
  return "unavailable";
}

std::string path_display_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (const std::size_t len = utf8_sequence(raw, i); len != 0) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

RootReport root_report_from(const StoreRoot& root) {
  return RootReport{
      .id = std::string(store_root_display_label(root.volume)),
      .role = std::string(volume_role_name(root.volume ? root.volume->role : VolumeRole::general)),
      .status = std::string(root_state_name(root.state)),
      .store_path = path_display_text(root.store_path),
      .mount_point = path_display_text(root.mount_point),
      .label = root.label,
      .builtin = !root.volume.has_value(),
  };
}

std::string VolumeProbeError::display() const {
  switch (kind) {
    case Kind::unsupported:
      return std::string(kProbeUnsupported);
    case Kind::no_existing_directory:
      return std::string(kProbeNoDirectory);
    case Kind::io:
      return std::string(kProbeIoPrefix) + io_error;
  }
  return std::string(kProbeUnsupported);
}

std::expected<bool, VolumeProbeError> probe_external_disk(const std::filesystem::path&) {
  return std::unexpected(VolumeProbeError{VolumeProbeError::Kind::unsupported, {}});
}

}  // namespace ardvex::models
