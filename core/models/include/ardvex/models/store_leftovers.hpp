// What crashed or abandoned work leaves in a store root, told apart from
// work in flight by the lock that work holds: a blob temp
// ".blobs/.sha256-<d>.tmp.<pid>.<n>" exists only under blob <d>'s lock, a
// pending-digest marker only under its model's lock, a staging folder
// "<id>.downloading" and its source notes only under the model's download
// lock. Whatever such a lock, taken with one try, shows to be free is stale.
// A pending marker beside a half-made view folder and no manifest is kept
// while that folder may hold someone's files (it keeps the folder from
// passing for an older installation); once its owner is gone, an import's
// folder, which holds only second names of the marker's blobs, goes with
// the marker and those blobs. Temporaries of atomic writes in ".manifests"
// whose writer process is gone are stale too.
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

// A marker nobody works under that guards no folder which may hold
// someone's files.
bool pending_marker_removable(const std::filesystem::path& root, std::string_view id);
// Removes those markers, with the import folders they guard and the blobs
// only they kept.
void sweep_stale_pending_markers(const std::filesystem::path& root);

// ".<view name>.tmp.<pid>.<n>", the name a view file is built under.
bool is_view_temp_name(std::string_view name);

struct StaleTemp {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
// Temporaries of atomic writes in ".manifests" whose writer died.
std::vector<StaleTemp> dead_writer_temps(const std::filesystem::path& root);

// Everything above that nobody works on any more: blob temps, markers with
// what they guard, dead writers' temporaries. The next store writer,
// `serve` at start and the doctor's repair run it.
void sweep_store_leftovers(const std::filesystem::path& root);

// What an install that nobody works on any more left, kept on purpose
// (paths relative to the root, with sizes): its pending marker, the view
// temporaries in its view folder and the blobs only the marker names.
struct KeptInstallLeftovers {
  std::string id;
  std::string reason;
  std::vector<std::pair<std::string, std::uint64_t>> files;
};
inline constexpr std::string_view kKeptBesideOtherFilesText =
    "中断的安装留下的标记、临时文件和数据块：视图目录 {}/ 里有不是安装生成的文件（可能是你自己的），"
    "为免误删一并保留；确认无用后可手动删除";
inline constexpr std::string_view kKeptWhileRelocatingText =
    "中断的安装留下的标记、临时文件和数据块：模型 {} 的跨盘迁移尚未了结，迁移了结后再清理";
std::vector<KeptInstallLeftovers> kept_install_leftovers(const std::filesystem::path& root);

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
