#include "ardvex/models/relocation_move.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/relocation_recovery.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_files.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_remove.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

std::vector<std::string> sorted_digests(const Manifest& manifest) {
  std::vector<std::string> digests;
  for (const auto& layer : manifest.layers) digests.push_back(layer.digest);
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  return digests;
}

Error<StoreErrc> failure(StoreErrc kind, std::string_view context, std::string_view cause) {
  return Error<StoreErrc>{kind, fmt::format("{}: {}", context, cause)};
}

// Copies every layer's blob into the staging folder and checks each copy's
// digest, so nothing unverified reaches the destination store.
StoreResult<void> stage_copy(const fs::path& src_root, const Manifest& manifest, const fs::path& staging) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec)
    return std::unexpected(
        failure(StoreErrc::Io, fmt::format("建迁移暂存 {}", staging.string()), io_text(ec)));
  for (const auto& layer : manifest.layers) {
    const fs::path staged = staging / layer.view_name;
    if (!entry_exists(staged)) {
      if (auto err = link_or_copy(blob_path_for(src_root, layer.digest), staged))
        return std::unexpected(failure(StoreErrc::Io, fmt::format("拷贝 {}", layer.view_name), io_text(err)));
    }
    auto digest = sha256_file(staged);
    if (!digest)
      return std::unexpected(
          failure(StoreErrc::Io, fmt::format("校验 {}", layer.view_name), io_text(digest.error())));
    if (digest->sha256 != layer.digest || digest->size != layer.size)
      return fail(StoreErrc::Blob, fmt::format("校验 {}: 内容摘要不符（完整性校验失败）：期望 {}，实际 {}",
                                               layer.view_name, layer.digest, digest->sha256));
  }
  return {};
}

// Places blobs, views and finally the manifest on the destination while the
// caller holds the destination's model lock.
StoreResult<void> place_on_destination(const fs::path& data_root, MigrationRecord& record,
                                       const fs::path& dst, const Manifest& manifest, const fs::path& staging,
                                       const RelocationStepHook& on_step) {
  auto global = acquire_store_global_lock(dst);
  if (!global) return std::unexpected(lock_failure(kStoreBusyText, global.error()));
  auto blob_locks = acquire_store_blob_locks(dst, record.src_digests);
  if (!blob_locks)
    return std::unexpected(lock_failure(fmt::format("取 {} blob 锁", record.model_id), blob_locks.error()));
  for (const auto& layer : manifest.layers) {
    auto placed = place_blob(dst, layer.digest, staging / layer.view_name, layer.size);
    if (!placed)
      return std::unexpected(
          failure(StoreErrc::Blob, fmt::format("入库 {}", layer.view_name), placed.error().display()));
  }
  for (const auto& layer : manifest.layers) {
    if (auto made = create_view(dst, record.model_id, layer); !made)
      return std::unexpected(
          failure(StoreErrc::Blob, fmt::format("建视图 {}", layer.view_name), made.error().display()));
  }
  if (on_step) on_step("placed");
  const auto manifest_path = manifest_path_for(dst, record.model_id);
  if (!manifest_path) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", record.model_id));
  if (auto written = write_manifest_file(manifest, *manifest_path); !written)
    return std::unexpected(failure(StoreErrc::Manifest, fmt::format("写 {} manifest", record.model_id),
                                   written.error().display()));
  record.state = MigrationState::target_durable;
  if (auto ok = write_wal(data_root, record); !ok) return ok;
  (void)remove_pending_digest_marker(dst, record.model_id);
  return {};
}

// Undoes an uncommitted move; the record stays for recovery when that fails.
void abandon(const fs::path& data_root, const MigrationRecord& record, const fs::path& dst) {
  auto cleaned = clean_model_from_root(dst, record.model_id, record.src_digests);
  auto staging = remove_relocation_staging(dst, record.txn_id);
  (void)remove_pending_digest_marker(dst, record.model_id);
  if (cleaned && *cleaned != CleanOutcome::Busy && staging) (void)remove_wal(data_root, record.txn_id);
}

}  // namespace

StoreResult<void> relocate_model(const fs::path& data_root, std::string_view model_id,
                                 const RelocationEnd& from, const RelocationEnd& to,
                                 const RelocationStepHook& on_step) {
  if (from.code == to.code) return fail(StoreErrc::InvalidInput, "源与目标是同一存储根，无需移动");
  const auto src_manifest_path = manifest_path_for(from.root, model_id);
  const auto dst_manifest_path = manifest_path_for(to.root, model_id);
  const auto dst_view = view_dir_in_root(to.root, model_id);
  if (!src_manifest_path || !dst_manifest_path || !dst_view)
    return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", model_id));

  auto src_lock = acquire_store_model_lock(from.root, model_id);
  if (!src_lock)
    return std::unexpected(lock_failure(fmt::format("取 {} 移动锁", model_id), src_lock.error()));
  auto manifest = read_manifest_file(*src_manifest_path);
  if (!manifest)
    return std::unexpected(
        failure(StoreErrc::NotFound, fmt::format("读 {} manifest", model_id), manifest.error().display()));
  // Whatever the destination already holds of this model is not the move's
  // own, and a rollback must never be able to take it for the move's copy.
  if (entry_exists(*dst_manifest_path) || entry_exists(*dst_view))
    return fail(StoreErrc::Refused, fmt::format("目标盘已有 {}（请先删除其中一份再移动）", model_id));

  MigrationRecord record;
  record.txn_id = generate_random_hex_id();
  record.model_id = std::string(model_id);
  record.src_root = from.code;
  record.dst_root = to.code;
  record.src_digests = sorted_digests(*manifest);
  record.owner_pid = platform::current_pid();
  record.state = MigrationState::prepared;
  if (auto ok = write_wal(data_root, record); !ok)
    return std::unexpected(with_context("写迁移 WAL", ok.error()));
  if (on_step) on_step("prepared");

  const fs::path staging = to.root / ".migrating" / record.txn_id;
  {
    auto dst_lock = acquire_store_model_lock(to.root, model_id);
    if (!dst_lock) {
      (void)remove_wal(data_root, record.txn_id);
      return std::unexpected(lock_failure(fmt::format("取 {} 目标锁", model_id), dst_lock.error()));
    }
    std::optional<StoreLockGuard> dst_guard(std::move(*dst_lock));
    auto result = [&]() -> StoreResult<void> {
      if (auto ok = write_pending_digest_marker(to.root, model_id, record.src_digests); !ok) return ok;
      if (auto ok = stage_copy(from.root, *manifest, staging); !ok) return ok;
      if (on_step) on_step("staged");
      record.state = MigrationState::ingesting;
      if (auto ok = write_wal(data_root, record); !ok) return ok;
      if (on_step) on_step("ingesting");
      return place_on_destination(data_root, record, to.root, *manifest, staging, on_step);
    }();
    if (!result) {
      dst_guard.reset();  // the cleanup takes the lock itself
      abandon(data_root, record, to.root);
      return std::unexpected(
          with_context(fmt::format("移动 {} 失败（已回滚目标）", model_id), result.error()));
    }
    (void)remove_relocation_staging(to.root, record.txn_id);
  }
  if (on_step) on_step("target_durable");

  record.state = MigrationState::committed;
  if (auto ok = write_wal(data_root, record); !ok) return ok;
  if (on_step) on_step("committed");
  record.state = MigrationState::source_cleanup;
  if (auto ok = write_wal(data_root, record); !ok) return ok;
  if (on_step) on_step("source_cleanup");
  {
    auto global = acquire_store_global_lock(from.root);
    if (!global) return std::unexpected(lock_failure(kStoreBusyText, global.error()));
    if (auto removed = remove_model_under_locks(from.root, model_id); !removed)
      return std::unexpected(
          with_context(fmt::format("清除源 {} 失败（记录保留，稍后自动收敛）", model_id), removed.error()));
  }
  return remove_wal(data_root, record.txn_id);
}

}  // namespace ardvex::models
