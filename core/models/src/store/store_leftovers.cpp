#include "ardvex/models/store_leftovers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/relocation_records.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_remove.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::store::leftovers";
constexpr std::string_view kBlobTempPrefix = ".sha256-";
constexpr std::string_view kPendingPrefix = ".pending.";
constexpr std::string_view kRemovingPrefix = ".removing.";
constexpr std::string_view kStagingSuffix = ".downloading";

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool exists_or_unknown(const fs::path& path) {
  auto present = probe_entry(path);
  return !present || *present;
}

// A plain directory (not a link) of that name directly in the root.
bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

// Nobody installs the model nor downloads it into this root.
bool nobody_works_on(const fs::path& root, std::string_view id) {
  return try_store_model_lock(root, id).has_value() && acquire_model_download_lock(root, id).has_value();
}

}  // namespace

void remove_download_source_notes(const fs::path& root, std::string_view id) {
  const std::string prefix = std::string(id) + std::string(kStagingSuffix) + ".g";
  std::error_code ec;
  std::vector<fs::path> notes;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const std::string name = it->path().filename().string();
    if (is_valid_utf8(name) && name.starts_with(prefix) && name.ends_with(".source"))
      notes.push_back(it->path());
  }
  for (const fs::path& note : notes) fs::remove(note, ec);
}

std::optional<std::string> blob_temp_digest(std::string_view name) {
  if (!name.starts_with(kBlobTempPrefix)) return std::nullopt;
  name.remove_prefix(kBlobTempPrefix.size());
  const auto tmp = name.find(".tmp.");
  if (tmp == std::string_view::npos) return std::nullopt;
  const std::string_view digest = name.substr(0, tmp);
  const std::string_view suffix = name.substr(tmp + 5);
  const auto dot = suffix.find('.');
  if (!is_sha256_hex_digest(digest) || dot == std::string_view::npos || !all_digits(suffix.substr(0, dot)) ||
      !all_digits(suffix.substr(dot + 1)))
    return std::nullopt;
  return std::string(digest);
}

std::vector<StaleBlobTemp> stale_blob_temps(const fs::path& root) {
  std::vector<StaleBlobTemp> found;
  std::error_code ec;
  for (fs::directory_iterator it(blobs_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const auto digest = blob_temp_digest(it->path().filename().string());
    if (!digest || !try_store_blob_lock(root, *digest)) continue;
    const auto size = it->file_size(entry_ec);
    found.push_back({it->path(), *digest, entry_ec ? 0 : size});
  }
  std::ranges::sort(found, {}, &StaleBlobTemp::path);
  return found;
}

void sweep_stale_blob_temps(const fs::path& root, std::optional<std::span<const std::string>> only) {
  for (const StaleBlobTemp& temp : stale_blob_temps(root)) {
    if (only && std::ranges::find(*only, temp.digest) == only->end()) continue;
    // Held while the temp goes, so no placer starts one of this digest meanwhile.
    auto lock = try_store_blob_lock(root, temp.digest);
    if (!lock) continue;
    std::error_code ec;
    fs::remove(temp.path, ec);
    if (ec)
      log::warn(kLogTarget, fmt::format("清除残留临时文件 {} 失败: {}", temp.path.string(), io_text(ec)));
  }
}

namespace {

std::vector<std::string> marker_ids(const fs::path& root, std::string_view prefix) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(manifests_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || it->is_directory(entry_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    // Another process's marker being written: sweeping it would fail its work.
    if (is_atomic_temp_name(name)) continue;
    const std::string id = name.substr(prefix.size());
    if (is_valid_model_name(id)) ids.push_back(id);
  }
  std::ranges::sort(ids);
  return ids;
}

}  // namespace

std::vector<std::string> pending_marker_ids(const fs::path& root) {
  return marker_ids(root, kPendingPrefix);
}

std::vector<std::string> removal_marker_ids(const fs::path& root) {
  return marker_ids(root, kRemovingPrefix);
}

bool removal_interrupted_in(const fs::path& root, std::string_view id) {
  const auto marker = removing_marker_path_for(root, id);
  return marker && exists_or_unknown(*marker);
}

bool unfinished_in(const fs::path& root, std::string_view id) {
  return install_interrupted_in(root, id) || removal_interrupted_in(root, id);
}

bool install_interrupted_in(const fs::path& root, std::string_view id) {
  const auto pending = pending_marker_path_for(root, id);
  const auto manifest = manifest_path_for(root, id);
  return pending && manifest && exists_or_unknown(*pending) && !exists_or_unknown(*manifest);
}

namespace {

// Every entry of the view folder is what an ingest makes there: a second
// name of one of the marker's blobs, or the temporary name of one.
bool holds_only_ingest_views(const fs::path& root, const fs::path& view,
                             std::span<const std::string> digests) {
  std::error_code ec;
  for (fs::directory_iterator it(view, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) return false;
    const bool linked = std::ranges::any_of(digests, [&](const std::string& digest) {
      std::error_code same_ec;
      return fs::equivalent(it->path(), blob_path_for(root, digest), same_ec) && !same_ec;
    });
    if (!linked && !is_view_temp_name(it->path().filename().string())) return false;
  }
  return !ec;
}

// A view folder without a manifest that an import cut short left: its
// model is no catalog model (a conversion of an older folder, which writes
// the same marker beside the user's own files, only takes catalog models)
// and the folder holds nothing but the marker's views.
bool view_folder_undoable(const fs::path& root, std::string_view id, const fs::path& view) {
  if (find_catalog_model(id) != nullptr) return false;
  const auto pending = pending_marker_path_for(root, id);
  if (!pending) return false;
  auto digests = read_pending_digests(*pending);
  return digests && holds_only_ingest_views(root, view, *digests);
}

// A marker beside a half-made view folder that may hold someone's files, or
// of a model that a move between roots has not settled, stays whoever holds
// the lock.
bool marker_must_stay(const fs::path& root, std::string_view id) {
  const auto manifest = manifest_path_for(root, id);
  const auto view = view_dir_in_root(root, id);
  if (!manifest || !view) return true;
  if (is_model_relocating(resolve_data_root(), id)) return true;
  if (exists_or_unknown(*manifest) || !exists_or_unknown(*view)) return false;
  return !is_real_directory(*view) || !view_folder_undoable(root, id, *view);
}

// Under the model's download and store locks: the half-made view folder,
// the marker and the blobs only the marker kept. Beside a manifest the
// install was complete and only its marker is left over.
StoreResult<void> undo_install_under_locks(const fs::path& root, std::string_view id) {
  const auto manifest = manifest_path_for(root, id);
  const auto view = view_dir_in_root(root, id);
  const auto pending = pending_marker_path_for(root, id);
  if (!manifest || !view || !pending) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", id));
  if (exists_or_unknown(*manifest)) return remove_pending_digest_marker(root, id);
  std::vector<std::string> digests;
  if (auto listed = read_pending_digests(*pending)) digests = std::move(*listed);
  std::error_code ec;
  if (is_real_directory(*view)) {
    fs::remove_all(*view, ec);
    if (ec) return fail(StoreErrc::Io, fmt::format("删 {} 未装完的视图目录: {}", id, io_text(ec)));
  }
  if (auto removed = remove_pending_digest_marker(root, id); !removed)
    return std::unexpected(removed.error());
  if (auto reclaimed = reclaim_exclusive_blobs(root, digests); !reclaimed)
    return fail(StoreErrc::Io, fmt::format("回收 {} 的独占文件: {}", id, reclaimed.error().display()));
  sweep_stale_blob_temps(root, digests);
  return {};
}

}  // namespace

bool is_view_temp_name(std::string_view name) {
  return name.starts_with('.') && is_atomic_temp_name(name);
}

bool pending_marker_removable(const fs::path& root, std::string_view id) {
  return !marker_must_stay(root, id) && nobody_works_on(root, id);
}

void sweep_stale_pending_markers(const fs::path& root) {
  for (const std::string& id : pending_marker_ids(root)) {
    if (marker_must_stay(root, id)) continue;
    // Held while the marker goes: an install that starts now writes its own
    // marker only once this lock is free.
    auto download_lock = acquire_model_download_lock(root, id);
    if (!download_lock) continue;
    auto lock = try_store_model_lock(root, id);
    if (!lock || marker_must_stay(root, id)) continue;
    auto global = try_store_global_lock_shared(root);
    if (!global) continue;
    if (auto undone = undo_install_under_locks(root, id); !undone) {
      log::warn(kLogTarget, fmt::format("撤销中断的安装 {} 失败: {}", id, undone.error().context));
      continue;
    }
    log::info(kLogTarget, fmt::format("清除中断安装留下的 pending 标记：{}", id));
  }
}

std::vector<KeptInstallLeftovers> kept_install_leftovers(const fs::path& root) {
  std::vector<KeptInstallLeftovers> kept;
  std::optional<std::set<std::string>> named_by_manifests;
  for (const std::string& id : pending_marker_ids(root)) {
    if (!marker_must_stay(root, id) || !nobody_works_on(root, id)) continue;
    const auto pending = pending_marker_path_for(root, id);
    const auto view = view_dir_in_root(root, id);
    if (!pending || !view) continue;
    KeptInstallLeftovers group;
    group.id = id;
    group.reason = is_model_relocating(resolve_data_root(), id)
                       ? fmt::format(fmt::runtime(kKeptWhileRelocatingText), id)
                       : fmt::format(fmt::runtime(kKeptBesideOtherFilesText), view->filename().string());
    auto add = [&](const fs::path& path) {
      std::error_code ec;
      const auto size = fs::file_size(path, ec);
      group.files.emplace_back(path.lexically_relative(root).generic_string(), ec ? 0 : size);
    };
    add(*pending);
    std::error_code ec;
    if (is_real_directory(*view)) {
      for (fs::directory_iterator it(*view, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_symlink(entry_ec) && is_view_temp_name(it->path().filename().string())) add(it->path());
      }
    }
    if (!named_by_manifests) {
      // Markers left out: the blobs manifests name belong to installed models.
      auto referenced = referenced_digests(root, [](std::string_view) { return true; });
      named_by_manifests = referenced ? std::move(*referenced) : std::set<std::string>{};
    }
    if (auto digests = read_pending_digests(*pending)) {
      for (const std::string& digest : *digests) {
        const fs::path blob = blob_path_for(root, digest);
        auto present = probe_entry(blob);
        if (!named_by_manifests->contains(digest) && present && *present) add(blob);
      }
    }
    kept.push_back(std::move(group));
  }
  return kept;
}

std::vector<StaleTemp> dead_writer_temps(const fs::path& root) {
  std::vector<StaleTemp> found;
  for (const fs::path& path : dead_writers_temps_in(manifests_dir(root))) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    found.push_back({path, ec ? 0 : size});
  }
  return found;
}

void sweep_store_leftovers(const fs::path& root) {
  sweep_stale_blob_temps(root);
  sweep_stale_pending_markers(root);
  for (const StaleTemp& temp : dead_writer_temps(root)) {
    std::error_code ec;
    fs::remove(temp.path, ec);
  }
}

StoreResult<bool> remove_unfinished_install(const fs::path& root, std::string_view id) {
  const auto manifest = manifest_path_for(root, id);
  const auto view = view_dir_in_root(root, id);
  const auto pending = pending_marker_path_for(root, id);
  if (!manifest || !view || !pending) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", id));
  const fs::path staging = root / (std::string(id) + std::string(kStagingSuffix));
  const bool has_staging = is_real_directory(staging);
  const bool has_marker = exists_or_unknown(*pending);
  const auto note = root / (std::string(id) + std::string(kStagingSuffix) + ".g0.source");
  if (!has_staging && !has_marker && !exists_or_unknown(note)) return false;

  auto download_lock = acquire_model_download_lock(root, id);
  if (!download_lock) return std::unexpected(download_lock.error());
  auto model_lock = acquire_store_model_lock(root, id);
  if (!model_lock) return std::unexpected(lock_failure(fmt::format("取 {} 删除锁", id), model_lock.error()));
  auto global = acquire_store_global_lock(root);
  if (!global) return std::unexpected(lock_failure(kStoreBusyText, global.error()));
  if (exists_or_unknown(*manifest)) return false;

  std::error_code ec;
  if (has_staging) {
    fs::remove_all(staging, ec);
    if (ec) return fail(StoreErrc::Io, fmt::format("删 {} 下载暂存目录: {}", id, io_text(ec)));
  }
  remove_download_source_notes(root, id);
  if (!has_marker) return true;
  if (auto undone = undo_install_under_locks(root, id); !undone) return std::unexpected(undone.error());
  return true;
}

}  // namespace ardvex::models
