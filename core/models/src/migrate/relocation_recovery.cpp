#include "ardvex/models/relocation_recovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/relocation_quarantine.hpp"
#include "ardvex/models/store_files.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/models/store_roots.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kTarget = "ardvex_models::store::relocate::recover";

using Outcome = StoreResult<CleanOutcome>;

bool is_busy(const StoreLockError& error) {
  return error.kind == StoreLockError::Kind::Busy;
}

}  // namespace

StoreResult<std::optional<std::vector<std::string>>> read_manifest_digests(const fs::path& root,
                                                                           std::string_view model_id) {
  const auto path = manifest_path_for(root, model_id);
  if (!path) return std::optional<std::vector<std::string>>{};
  std::error_code ec;
  const bool exists = fs::exists(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(StoreErrc::Io, fmt::format("探测 {} 失败: {}", path->string(), io_text(ec)));
  if (!exists) return std::optional<std::vector<std::string>>{};
  auto manifest = read_manifest_file(*path);
  if (!manifest)
    return fail(StoreErrc::Manifest,
                fmt::format("读 {} manifest 核指纹失败: {}", model_id, manifest.error().display()));
  std::vector<std::string> digests;
  for (const auto& layer : manifest->layers) digests.push_back(layer.digest);
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  return std::optional<std::vector<std::string>>(std::move(digests));
}

StoreResult<StagingRollback> rollback_staging_only(const fs::path& root, std::string_view model_id,
                                                   std::string_view txn_id) {
  auto lock = try_store_model_lock(root, model_id);
  if (!lock) {
    if (is_busy(lock.error())) return StagingRollback::Busy;
    return std::unexpected(lock_failure(fmt::format("取 {} staging 回滚锁失败", model_id), lock.error()));
  }
  if (auto removed = remove_relocation_staging(root, txn_id); !removed)
    return fail(StoreErrc::Io,
                fmt::format("清 staging {} 失败: {}", (root / ".migrating" / std::string(txn_id)).string(),
                            removed.error().text));
  (void)remove_pending_digest_marker(root, model_id);
  return StagingRollback::Done;
}

Outcome clean_model_from_root(const fs::path& root, std::string_view model_id,
                              std::span<const std::string> src_digests) {
  auto model_lock = try_store_model_lock(root, model_id);
  if (!model_lock) {
    if (is_busy(model_lock.error())) return CleanOutcome::Busy;
    return std::unexpected(lock_failure(fmt::format("取 {} 清理锁失败", model_id), model_lock.error()));
  }
  {
    auto global = try_store_global_lock_shared(root);
    if (!global) {
      if (is_busy(global.error())) return CleanOutcome::Busy;
      return std::unexpected(lock_failure("取 store 锁失败", global.error()));
    }
    auto digests = read_manifest_digests(root, model_id);
    if (!digests) return std::unexpected(digests.error());
    if (*digests && !std::ranges::equal(**digests, src_digests)) return CleanOutcome::Foreign;
    if (auto removed = remove_model_under_locks(root, model_id); !removed)
      return std::unexpected(with_context(fmt::format("清除 {} 失败", model_id), removed.error()));
    (void)remove_pending_digest_marker(root, model_id);
    // A move cut short before its manifest leaves blobs that nothing names;
    // they go once the pending marker no longer pins them, unless another
    // model references them.
    if (auto reclaimed = reclaim_exclusive_blobs(root, src_digests); !reclaimed)
      log::warn(kTarget, fmt::format("回收 {} 的迁移残留 blob 未完成（由 doctor 报孤儿）: {}", model_id,
                                     reclaimed.error().display()));
    for (const auto& remnant : {manifest_path_for(root, model_id), view_dir_in_root(root, model_id)}) {
      if (!remnant) continue;
      std::error_code ec;
      const bool exists = fs::exists(*remnant, ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(StoreErrc::Io, fmt::format("探测残留 {}: {}", remnant->string(), io_text(ec)));
      if (exists)
        return fail(StoreErrc::Io,
                    fmt::format("{} 清除后仍残留 manifest/view（清理未完成·保留 WAL 待重试）", model_id));
    }
  }
  return CleanOutcome::Cleaned;
}

StoreResult<RecoverySummary> recover_relocations_in(const fs::path& data_root, const RootFinder& find_root) {
  auto entries = list_wal_entries(data_root);
  if (!entries) return std::unexpected(entries.error());
  RecoverySummary summary;
  for (const auto& entry : *entries) {
    if (entry.kind == WalEntry::Kind::Future) {
      log::warn(
          kTarget,
          fmt::format(
              "迁移 WAL {} schema={} 由更新版引擎写（本引擎支持到 {}）——留原地不碰·请升级 ardvex 后收敛",
              entry.txn_id, entry.schema, kMigrationRecordSchema));
      ++summary.future_schema;
      continue;
    }
    if (entry.kind == WalEntry::Kind::Bad) {
      quarantine_bad_entry(data_root, entry.txn_id, entry.reason, summary);
      continue;
    }
    const MigrationRecord& record = entry.record;
    if (wal_is_fresh(data_root, entry.txn_id)) {
      ++summary.busy;
      continue;
    }
    bool resolved = false;
    switch (record.state) {
      case MigrationState::prepared: {
        const auto dst = find_root(record.dst_root);
        if (!dst) {
          ++summary.pending;
          break;
        }
        auto done = rollback_staging_only(*dst, record.model_id, record.txn_id);
        if (!done) {
          log::warn(kTarget, fmt::format("staging-only 回滚失败（保留 WAL 待重试）{}/{}: {}", record.dst_root,
                                         record.model_id, done.error().context));
          ++summary.pending;
        } else if (*done == StagingRollback::Busy) {
          ++summary.busy;
        } else {
          resolved = true;
        }
        break;
      }
      case MigrationState::ingesting:
      case MigrationState::target_durable: {
        const auto dst = find_root(record.dst_root);
        if (!dst) {
          ++summary.pending;
          break;
        }
        auto cleaned = clean_model_from_root(*dst, record.model_id, record.src_digests);
        if (cleaned && *cleaned == CleanOutcome::Busy) {
          ++summary.busy;
          break;
        }
        bool staging_ok = true;
        if (auto removed = remove_relocation_staging(*dst, record.txn_id); !removed) {
          staging_ok = false;
          log::warn(kTarget,
                    fmt::format("回滚清 staging {} 失败: {}", (*dst / ".migrating" / record.txn_id).string(),
                                removed.error().text));
        }
        if (!cleaned) {
          log::warn(kTarget, fmt::format("回滚清 dst 失败（保留 WAL 待重试）{}/{}: {}", record.dst_root,
                                         record.model_id, cleaned.error().context));
          ++summary.pending;
        } else if (!staging_ok) {
          ++summary.pending;
        } else {
          resolved = true;
        }
        break;
      }
      case MigrationState::committed:
      case MigrationState::source_cleanup: {
        const auto src = find_root(record.src_root);
        if (!src) {
          ++summary.pending;
          break;
        }
        // A committed move must have its destination copy before the source
        // goes; without it the source is the only copy and stays.
        const auto dst = find_root(record.dst_root);
        if (!dst) {
          ++summary.pending;
          break;
        }
        auto at_dst = read_manifest_digests(*dst, record.model_id);
        if (!at_dst || !*at_dst || !std::ranges::equal(**at_dst, record.src_digests)) {
          log::warn(kTarget, fmt::format("前滚前目标 {}/{} 无完整副本（保留源与 WAL·请排查）",
                                         record.dst_root, record.model_id));
          ++summary.pending;
          break;
        }
        auto cleaned = clean_model_from_root(*src, record.model_id, record.src_digests);
        if (!cleaned) {
          log::warn(kTarget, fmt::format("前滚清源失败（保留 WAL 待重试）{}/{}: {}", record.src_root,
                                         record.model_id, cleaned.error().context));
          ++summary.pending;
        } else if (*cleaned == CleanOutcome::Busy) {
          ++summary.busy;
        } else {
          if (auto removed = remove_wal(data_root, entry.txn_id); !removed)
            return std::unexpected(removed.error());
          ++summary.rolled_forward;
        }
        break;
      }
    }
    if (resolved) {
      if (auto removed = remove_wal(data_root, entry.txn_id); !removed)
        return std::unexpected(removed.error());
      ++summary.rolled_back;
    }
  }
  return summary;
}

StoreResult<RecoverySummary> recover_relocations() {
  return recover_relocations_in(resolve_data_root(),
                                [](std::string_view code) { return find_root_by_code(code); });
}

StoreResult<void> report_recovery_gate(const RecoverySummary& summary) {
  if (summary.future_schema > 0)
    return fail(
        StoreErrc::Refused,
        fmt::format("有 {} 个跨根迁移事务由**更新版引擎**写入（本引擎不识别其状态·已留原地不动）——请升级 "
                    "ardvex 后重试",
                    summary.future_schema));
  if (summary.pending > 0)
    return fail(
        StoreErrc::Refused,
        fmt::format("有 {} 个跨根迁移事务未收敛（源/目标卷离线或清理受阻）——请连回相关卷或排查后重试，"
                    "避免与新安装混淆",
                    summary.pending));
  if (summary.quarantined > 0)
    log::error(kTarget,
               fmt::format("已隔离 {} 个损坏迁移 WAL（migrations/quarantine/·保留不删）——可能残留目标孤儿·"
                           "请运行 `ardvex doctor` 排查清理",
                           summary.quarantined));
  return {};
}

StoreResult<void> recover_relocations_and_report() {
  auto summary = recover_relocations();
  if (!summary) return std::unexpected(summary.error());
  return report_recovery_gate(*summary);
}

}  // namespace ardvex::models
