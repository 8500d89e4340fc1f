#include "ardvex/models/root_report.hpp"

#include "ardvex/common/utf8.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kProbeUnsupported = "当前平台暂不支持外置盘检测（目前仅 macOS 支持）";
constexpr std::string_view kProbeNoDirectory = "这个路径找不到可检测的已存在目录——请确认路径正确";
constexpr std::string_view kProbeIoPrefix = "检测这块盘失败：";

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
  return to_valid_utf8(path.native());
}

RootReport root_report_from(const StoreRoot& root) {
  return RootReport{
      .id = std::string(store_root_display_label(root.volume)),
      .role = std::string(volume_role_name(root.volume ? root.volume->role : VolumeRole::general)),
      .status = std::string(root_state_name(root.state)),
      .storePath = path_display_text(root.store_path),
      .mountPoint = path_display_text(root.mount_point),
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
