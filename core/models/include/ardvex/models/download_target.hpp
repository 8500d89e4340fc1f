// Where a download goes and whether that place can take it: the built-in
// models root unless a volume is named (a frontier model goes to the default
// frontier volume), and for a volume the write gate, a writability probe, the
// witness lock that later reveals a forced unmount, and the free space and
// write-speed advice. Also the small probes the download and its space
// booking use. On failure nothing is written beyond a volume's store folder
// and its witness lock file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_roots.hpp"

namespace ardvex::models {

inline constexpr std::string_view kBuiltinRootCode = "builtin";

struct DownloadTarget {
  std::filesystem::path root_path;
  std::string root_code;  // "builtin" or the volume's code
  std::optional<VolumeSnapshot> snapshot;
  std::function<VolumeSnapshot(const std::filesystem::path&)> snapshot_probe;
  std::optional<WitnessLock> witness;  // held until the target is dropped
};

StoreResult<DownloadTarget> select_download_target(const CatalogModel& entry,
                                                   const std::optional<std::string>& selector);

VolumeSnapshot probe_volume_snapshot(const std::filesystem::path& path);
// The path itself or its nearest parent whose metadata reads.
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path);
// Each distinct digest (ASCII case ignored) once; nothing for blobs the root holds.
std::uint64_t bytes_to_download(const std::filesystem::path& root, std::span<const ExpectedBlob> blobs);
// Bytes the calling user may still write on the volume of the path.
StoreResult<std::uint64_t> free_space_at_target(const std::filesystem::path& path);
// False only when the file system refuses new files as read-only.
std::expected<bool, std::error_code> probe_target_writable(const std::filesystem::path& dir);

}  // namespace ardvex::models
