#include "ardvex/models/store_ingest.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <vector>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/crash_point.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_migration.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

Error<StoreErrc> failure(StoreErrc kind, std::string_view context, std::string_view cause) {
  return Error<StoreErrc>{kind, fmt::format("{}: {}", context, cause)};
}

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

// Undoes steps that placed blobs and views; errors of the undo are ignored.
void roll_back(const fs::path& root, std::string_view model_id, const fs::path& view_dir,
               const std::vector<std::string>& new_blobs, const Manifest& fresh,
               const std::optional<Manifest>& previous) {
  for (const auto& d : new_blobs) remove_quietly(blob_path_for(root, d));
  if (!previous) {
    for (const auto& l : fresh.layers) remove_quietly(view_dir / l.view_name);
  } else {
    std::set<std::string> old_names;
    for (const auto& l : previous->layers) old_names.insert(l.view_name);
    for (const auto& l : fresh.layers)
      if (!old_names.contains(l.view_name)) remove_quietly(view_dir / l.view_name);
    for (const auto& l : previous->layers) {
      remove_quietly(view_dir / l.view_name);
      (void)create_view(root, model_id, l);
    }
  }
  (void)remove_pending_digest_marker(root, model_id);
}

}  // namespace

StoreResult<fs::path> ingest_model_into_store(const fs::path& root, std::string_view model_id,
                                              const fs::path& staging_dir,
                                              std::span<const ExpectedBlob> expected_blobs,
                                              const IngestRecheck& recheck, const IngestOptions& options) {
  if (expected_blobs.empty())
    return fail(StoreErrc::InvalidInput,
                fmt::format("{}：这个模型没有可安装的本地文件（云端占位模型无法本地安装）", model_id));

  std::optional<StoreLockGuard> model_lock;
  if (!options.held_model_lock) {
    auto taken = acquire_store_model_lock(root, model_id);
    if (!taken) return std::unexpected(lock_failure(fmt::format("取 {} 安装锁", model_id), taken.error()));
    model_lock.emplace(std::move(*taken));
  }
  auto global = acquire_store_global_lock(root);
  if (!global) return std::unexpected(lock_failure(kStoreBusyText, global.error()));
  if (auto format = check_store_format(root); !format) return std::unexpected(format.error());
  if (auto ok = recheck(); !ok)
    return std::unexpected(
        failure(StoreErrc::Volume, "入库取锁后卷身份复核失败（疑似下载后换盘/拔盘）", ok.error()));

  std::optional<Manifest> previous;
  const auto manifest_path = manifest_path_for(root, model_id);
  if (manifest_path && entry_exists(*manifest_path))
    if (auto m = read_manifest_file(*manifest_path)) previous = std::move(*m);

  std::vector<std::string> digests;
  for (const auto& b : expected_blobs) digests.push_back(ascii_lower(b.sha256));
  if (auto ok = write_pending_digest_marker(root, model_id, digests); !ok)
    return std::unexpected(with_context(fmt::format("写 {} 安装 pin", model_id), ok.error()));
  auto blob_locks = acquire_store_blob_locks(root, digests);
  if (!blob_locks)
    return std::unexpected(lock_failure(fmt::format("取 {} blob 锁", model_id), blob_locks.error()));
  auto fresh = manifest_from_expected_blobs(model_id, expected_blobs);
  if (!fresh)
    return std::unexpected(
        failure(StoreErrc::Manifest, fmt::format("组装 {} manifest", model_id), fresh.error().display()));
  fresh->revision = options.revision;
  const auto view_dir = view_dir_in_root(root, model_id);
  if (!view_dir || !manifest_path) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", model_id));

  std::vector<std::string> new_blobs;
  auto undo = [&](Error<StoreErrc> error) -> StoreResult<fs::path> {
    roll_back(root, model_id, *view_dir, new_blobs, *fresh, previous);
    return std::unexpected(std::move(error));
  };

  for (std::size_t i = 0; i < expected_blobs.size(); ++i) {
    const auto name = std::string(expected_blob_file_name(expected_blobs[i]));
    if (auto ok = recheck(); !ok)
      return undo(failure(StoreErrc::Volume, fmt::format("入库 {} 前卷身份复核失败（疑似换盘/拔盘）", name),
                          ok.error()));
    auto placed = place_blob(root, digests[i], staging_dir / name, expected_blobs[i].size);
    if (!placed)
      return undo(failure(StoreErrc::Blob, fmt::format("入库 {}", name), placed.error().display()));
    if (!placed->existed && !placed->replaced) new_blobs.push_back(digests[i]);
  }
  crash_point("ingest:blobs-placed");
  for (const auto& layer : fresh->layers) {
    const auto view = *view_dir / layer.view_name;
    if (auto present = probe_entry(view); present && *present) {
      std::error_code ec;
      fs::remove(view, ec);
      if (ec) return undo(failure(StoreErrc::Io, fmt::format("清旧视图项 {}", layer.view_name), io_text(ec)));
    }
    if (auto made = create_view(root, model_id, layer); !made)
      return undo(
          failure(StoreErrc::Blob, fmt::format("建视图 {}", layer.view_name), made.error().display()));
  }
  if (auto ok = recheck(); !ok)
    return undo(failure(StoreErrc::Volume, "入库提交前卷身份复核失败（疑似下载后换盘/拔盘）", ok.error()));
  if (auto written = write_manifest_file(*fresh, *manifest_path); !written)
    return undo(
        failure(StoreErrc::Manifest, fmt::format("写 {} manifest", model_id), written.error().display()));

  blob_locks->clear();
  (void)remove_pending_digest_marker(root, model_id);
  return *view_dir;
}

}  // namespace ardvex::models
