// What crashed or abandoned work leaves in a store root, told apart from
// work in flight by the lock that work holds: a blob temp
// ".blobs/.sha256-<d>.tmp.<pid>.<n>" exists only under blob <d>'s lock, a
// pending-digest marker only under its model's lock, a staging folder
// "<id>.downloading" and its source notes only under the model's download
// lock. Whatever such a lock, taken with one try, shows to be free is stale.
// A pending marker beside a half-made view folder and no manifest is kept:
// it is what keeps that folder from passing for an older installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct StaleBlobTemp {
  std::filesystem::path path;
  std::string digest;
  std::uint64_t size = 0;
};

// "<digest>" of a blob temp name ".sha256-<digest>.tmp.<pid>.<n>".
std::optional<std::string> blob_temp_digest(std::string_view name);
std::vector<StaleBlobTemp> stale_blob_temps(const std::filesystem::path& root);
// Removes the stale blob temps, of the given digests only when a list is given.
void sweep_stale_blob_temps(const std::filesystem::path& root,
                            std::optional<std::span<const std::string>> only = std::nullopt);

// A marker nobody works under that guards no half-made view folder.
bool pending_marker_removable(const std::filesystem::path& root, std::string_view id);
void sweep_stale_pending_markers(const std::filesystem::path& root);

// Deletes the plain files "<id>.downloading.g<i>.source" of the root.
void remove_download_source_notes(const std::filesystem::path& root, std::string_view id);

// Ids with a pending marker in the root (the marker names' stems).
std::vector<std::string> pending_marker_ids(const std::filesystem::path& root);

// An install cut short: a pending marker and a view folder, no manifest.
bool install_interrupted_in(const std::filesystem::path& root, std::string_view id);
// A removal cut short: its marker is still there.
bool removal_interrupted_in(const std::filesystem::path& root, std::string_view id);
// What the root holds of `id` is no installed model but what an install or
// a removal cut short left; every reader counts it as not installed.
bool unfinished_in(const std::filesystem::path& root, std::string_view id);
// Ids with a removal marker in the root (the markers' stems).
std::vector<std::string> removal_marker_ids(const std::filesystem::path& root);

// Removes what a download or an install of `id` left in the root when it
// has no manifest there: staging folder, source notes, pending marker, the
// half-made view folder, and the blobs only that marker kept. False when
// nothing of the kind was there. Fails while a download of the model runs.
StoreResult<bool> remove_unfinished_install(const std::filesystem::path& root, std::string_view id);

}  // namespace ardvex::models
