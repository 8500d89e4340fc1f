// The registry of extra model disks (`volumes.json` in the data root) and the
// marker `.ardvex-volume` on each registered disk. Changes are always: take
// `volumes.json.lock`, load, edit in memory, save, release. Loading never
// fails (a missing or unusable file reads as empty), but a registry loaded
// from a damaged or foreign file refuses to be saved, so an edit can never
// replace a registry it could not read with an empty one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/result.hpp"

namespace ardvex {

enum class VolumeRole { Frontier, General };

struct RegisteredVolume {
  std::string nonce;
  std::optional<std::string> uuid;
  std::string owner;
  VolumeRole role = VolumeRole::General;
  std::string label;
  std::string last_mount_point;
  std::string fs_type;
  std::optional<double> write_mbps;
  std::optional<double> random_read_mbps;
  uint64_t registered_at_ms = 0;

  bool operator==(const RegisteredVolume&) const = default;
};

struct VolumeRegistry {
  uint32_t schema = 1;
  std::vector<RegisteredVolume> volumes;
  std::optional<std::string> default_frontier;
  // Set by the loader when a file was there but could not be used; such a
  // registry is never saved over that file.
  bool from_unusable_file = false;

  bool operator==(const VolumeRegistry&) const = default;
};

struct VolumeMarker {
  uint32_t schema = 1;
  std::string nonce;
  std::optional<std::string> uuid;
  std::string owner;
};

enum class VolumeIdentity { Verified, NoMarker, NotRegistered, OwnerMismatch, UuidMismatch };

enum class VolumeErrc {
  Io,
  Busy,          // the registry lock is held elsewhere
  UnusableFile,  // refusing to overwrite a registry that did not load cleanly
};

template <class T>
using VolumeResult = Result<T, VolumeErrc>;

inline constexpr std::string_view kVolumeRegistryBusyText = "卷注册表正被另一进程修改，请稍后重试";
inline constexpr std::string_view kVolumeMarkerName = ".ardvex-volume";

std::string_view volume_role_name(VolumeRole role);

VolumeRegistry load_volume_registry();
VolumeRegistry load_volume_registry_at(const std::filesystem::path& data_root);
VolumeResult<void> save_volume_registry(const std::filesystem::path& data_root,
                                        const VolumeRegistry& registry);
VolumeResult<FileLock> lock_volume_registry(const std::filesystem::path& data_root);
// The pretty JSON text save_volume_registry writes.
std::string volume_registry_to_json(const VolumeRegistry& registry);

const RegisteredVolume* find_volume(const VolumeRegistry& registry, std::string_view nonce);
bool set_default_frontier(VolumeRegistry& registry, std::string_view nonce);
std::optional<RegisteredVolume> default_frontier_volume(const VolumeRegistry& registry);
bool remove_volume(VolumeRegistry& registry, std::string_view nonce);

std::optional<VolumeMarker> read_volume_marker(const std::filesystem::path& mount_point);
VolumeIdentity verify_volume_identity(const VolumeRegistry& registry,
                                      const std::filesystem::path& mount_point,
                                      std::string_view expected_user,
                                      const std::optional<std::string>& live_uuid);
// USER when set and not empty, else "unknown".
std::string current_user_name();

// Writes `blocks` MiB of an incompressible pattern to a temporary file in
// `dir`, flushed to the device, and returns decimal MB per second.
VolumeResult<double> measure_write_speed(const std::filesystem::path& dir, uint32_t blocks);
// The recorded speed of the volume, or a fresh 256 MiB measurement that is
// then recorded (a failure to record is dropped).
VolumeResult<double> volume_write_speed(std::string_view nonce, const std::filesystem::path& dir);
VolumeResult<void> record_volume_write_speed(std::string_view nonce, double mbps);

}  // namespace ardvex
