// Which store roots exist and which one holds a model. The list always starts
// with the built-in models root (online, general, no volume); registered
// volumes follow in registry order, each with a status instead of an error,
// so listing never fails. A volume is written only after its write gate
// passes: marker present, same nonce, identity verified, no links or files
// where the store folders belong.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/volumes.hpp"
#include "ardvex/models/store_root.hpp"

namespace ardvex::models {

// The list for a given registry, models root and user; no legacy pass.
std::vector<StoreRoot> build_store_roots(const VolumeRegistry& registry,
                                         const std::filesystem::path& models_root,
                                         std::string_view user_name);
std::vector<StoreRoot> resolve_roots();
// Served from a process-wide cache for up to 29 s, rebuilt at once when the
// models root or the modification time of volumes.json changes.
std::vector<StoreRoot> resolve_roots_cached();
std::vector<std::filesystem::path> usable_store_paths();
inline bool root_is_usable(const StoreRoot& root) {
  return root.state <= RootState::read_only;
}

std::filesystem::path volume_store_dir(const std::filesystem::path& mount_point);
// Renames a volume's hidden `.ardvex` folder to `ardvex`, once per process
// and mount point, when the marker carries the registry's nonce.
void run_legacy_folder_pass(const VolumeRegistry& registry);

bool model_present_in_root(const std::filesystem::path& store_path, std::string_view model_id);
std::filesystem::path find_model_store_path(std::string_view model_id);
// Outer nothing: no usable root holds it; inner nothing: the built-in root.
std::optional<std::optional<std::string>> find_model_root_code(std::string_view model_id);
StoreRoot find_model_root(std::string_view model_id);
std::optional<std::filesystem::path> find_root_by_code(std::string_view code);

std::expected<void, std::string> ensure_volume_writable(const std::filesystem::path& mount_point,
                                                        std::string_view expected_nonce,
                                                        std::string_view user_name);

struct VolumeSnapshot {
  std::optional<std::uint64_t> device;
  std::optional<std::uint64_t> node;
  std::optional<std::string> volume_id;
};
// The device of the nearest existing ancestor, so a folder that is created
// later still compares equal; the inode is left out for the same reason.
VolumeSnapshot take_volume_snapshot(const std::filesystem::path& target);
std::expected<void, std::string> compare_volume_snapshots(const VolumeSnapshot& recorded,
                                                          const VolumeSnapshot& fresh);

}  // namespace ardvex::models
