#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/download_target.hpp"
#include "ardvex/models/download_verify.hpp"
#include "ardvex/models/fetch.hpp"
#include "ardvex/models/hub_pin.hpp"
#include "ardvex/models/licence_notice.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/parts_group.hpp"
#include "ardvex/models/relocation_recovery.hpp"
#include "ardvex/models/space_reservations.hpp"
#include "ardvex/models/stale_downloads.hpp"
#include "ardvex/models/store_ingest.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_migration.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";

template <class Kind>
Error<StoreErrc> as_store_error(StoreErrc kind, std::string_view context, const Error<Kind>& cause) {
  return Error<StoreErrc>{kind, fmt::format("{}: {}", context, cause.context)};
}

StoreResult<void> recheck_volume_identity(const DownloadTarget& target, std::string_view stage) {
  if (target.snapshot && target.snapshot_probe) {
    if (auto same = compare_volume_snapshots(*target.snapshot, target.snapshot_probe(target.root_path));
        !same) {
      return fail(
          StoreErrc::Volume,
          fmt::format("{}：目标盘 generation 复核失败（疑似下载中拔盘/换卷/重挂）: {}", stage, same.error()));
    }
  }
  if (target.witness) {
    if (auto held = check_witness_lock(target.witness->path, target.witness->guard.name()); !held) {
      return fail(StoreErrc::Volume,
                  fmt::format("{}：目标盘锁失效（疑似强制卸载+重挂）: {}", stage, held.error().display()));
    }
  }
  return {};
}

// Removes the pending-digest marker on every way out once it is written.
class PendingMarker {
 public:
  explicit PendingMarker(fs::path root, std::string id) : root_(std::move(root)), id_(std::move(id)) {}
  ~PendingMarker() { (void)remove_pending_digest_marker(root_, id_); }
  PendingMarker(const PendingMarker&) = delete;
  PendingMarker& operator=(const PendingMarker&) = delete;

 private:
  fs::path root_;
  std::string id_;
};

// Each group's blobs and the whole list, with placeholder digests replaced
// by what the hub publishes at a pinned revision.
struct PlannedBlobs {
  std::vector<std::vector<ExpectedBlob>> groups;
  std::vector<ExpectedBlob> all;
  SourceRevisions revisions;
  std::optional<std::string> manifest_revision;
};

StoreResult<PlannedBlobs> plan_blobs(const CatalogModel& entry, const DownloadSourceChain& chain,
                                     std::string_view download_source_text) {
  PlannedBlobs plan;
  plan.all = entry.expected_blobs;
  std::vector<std::string> pins;
  for (std::size_t i = 0; i < entry.parts.size(); ++i) {
    const ModelPart& part = entry.parts[i];
    if (!group_has_placeholder_digest(part.expected_blobs)) {
      plan.groups.push_back(part.expected_blobs);
      continue;
    }
    const auto sources = select_group_sources(part.sources, chain);
    if (sources.empty()) {
      return fail(StoreErrc::Refused,
                  no_usable_source_message(entry.id, i, part.sources, chain, download_source_text));
    }
    auto pinned = pin_group_to_hub(entry.id, i, sources, part.expected_blobs);
    if (!pinned) return std::unexpected(std::move(pinned.error()));
    for (std::size_t b = 0; b < part.expected_blobs.size(); ++b) {
      const ExpectedBlob& old = part.expected_blobs[b];
      for (ExpectedBlob& listed : plan.all) {
        if (listed.path == old.path && listed.sha256 == old.sha256) listed = pinned->blobs[b];
      }
    }
    plan.groups.push_back(pinned->blobs);
    if (pinned->source.provider == "huggingface")
      plan.revisions[source_note_text(pinned->source)] = pinned->revision;
    pins.push_back(pinned->revision);
    log::info(kLogTarget,
              fmt::format("{} 部件组 {} 的目录条目尚为占位值，按 {}:{} 的版本 {} 钉定 sha256 与大小",
                          entry.id, i, pinned->source.provider, pinned->source.repo, pinned->revision));
  }
  if (!pins.empty()) plan.manifest_revision = fmt::format("{}", fmt::join(pins, ","));
  return plan;
}

std::vector<ExpectedBlob> missing_blobs(const fs::path& root, std::span<const ExpectedBlob> group) {
  std::vector<ExpectedBlob> missing;
  for (const auto& blob : group) {
    const std::string digest = ascii_lower(blob.sha256);
    if (!is_sha256_hex_digest(digest) || !entry_exists(blob_path_for(root, digest))) missing.push_back(blob);
  }
  return missing;
}

}  // namespace

StoreResult<const CatalogModel*> find_downloadable_model(std::string_view model_id) {
  const CatalogModel* found = find_catalog_model(model_id);
  if (!found) return fail(StoreErrc::NotFound, fmt::format(fmt::runtime(kNotInCatalogText), model_id));
  if (!catalog_engine_requirement(found->id).known || !catalog_entry_downloadable(*found)) {
    // A placeholder source is named as such; any other entry is not ready.
    if (auto problem = placeholder_repo_problem(*found)) return fail(StoreErrc::Refused, *problem);
    return fail(StoreErrc::Refused, fmt::format(fmt::runtime(kNotDownloadableText), found->id, found->note));
  }
  return found;
}

StoreResult<fs::path> fetch_model(std::string_view model_id, const FetchOptions& options,
                                  const FetchReporter& reporter) {
  auto found = find_downloadable_model(model_id);
  if (!found) return std::unexpected(std::move(found.error()));
  const CatalogModel entry = **found;
  const EngineCheck state = catalog_engine_requirement(entry.id);
  if (state.verdict == EngineVerdict::too_old) {
    return fail(StoreErrc::Refused, engine_too_old_message(entry.id, kActionDownload));
  }
  auto config = load_config();
  if (!config) return fail(StoreErrc::Io, config.error().context);
  auto chain = parse_download_source(config->download_source);
  if (!chain) return fail(StoreErrc::InvalidInput, chain.error().context);
  if (entry.expected_blobs.empty() || entry.parts.empty()) {
    return fail(StoreErrc::Refused,
                fmt::format("{} catalog 未声明 expectedBlobs/部件组，拒绝下载（fail-closed）", entry.id));
  }

  auto target = select_download_target(entry, options.target);
  if (!target) return std::unexpected(std::move(target.error()));
  if (reporter.placed) reporter.placed(target->root_path, target->root_code);
  const fs::path& root = target->root_path;
  // A store written by a newer version is read-only to this one.
  if (auto format = check_store_format(root); !format) return std::unexpected(format.error());
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(StoreErrc::Io, fmt::format("建模型目录 {} 失败: {}", root.string(), io_text(ec)));
  if (auto ok = recheck_volume_identity(*target, "回收前"); !ok) return std::unexpected(ok.error());
  reclaim_stale_downloads(root);

  auto download_lock = acquire_model_download_lock(root, entry.id);
  if (!download_lock) return std::unexpected(std::move(download_lock.error()));
  // Held until the booking is released: a booking whose model lock is free
  // counts as left over and is dropped by the next one.
  auto model_lock = acquire_store_model_lock(root, entry.id);
  if (!model_lock)
    return std::unexpected(lock_failure(fmt::format("取 {} 安装锁", entry.id), model_lock.error()));
  auto global = acquire_store_global_lock(root);
  if (!global) return fail(StoreErrc::Lock, fmt::format("{}：{}", kStoreBusyText, global.error().display()));
  if (auto ok = recheck_volume_identity(*target, "取锁后"); !ok) return std::unexpected(ok.error());

  auto plan = plan_blobs(entry, *chain, config->download_source);
  if (!plan) return std::unexpected(std::move(plan.error()));

  const std::uint64_t need = bytes_to_download(root, plan->all);
  auto have = free_space_at_target(root);
  if (!have) return fail(StoreErrc::Io, fmt::format("读取目标盘可用空间失败：{}", have.error().context));
  auto booking = reserve_download_space(target->root_code, entry.id, need, *have);
  if (!booking) return std::unexpected(std::move(booking.error()));

  std::vector<std::string> digests;
  for (const auto& blob : plan->all) digests.push_back(ascii_lower(blob.sha256));
  if (auto marked = write_pending_digest_marker(root, entry.id, digests); !marked) {
    return std::unexpected(with_context(fmt::format("{} 写下载 pending pin 失败", entry.id), marked.error()));
  }
  PendingMarker marker(root, entry.id);

  const fs::path staging = root / (entry.id + ".downloading");
  fs::create_directories(staging, ec);
  if (ec)
    return fail(StoreErrc::Io, fmt::format("建下载临时目录 {} 失败: {}", staging.string(), io_text(ec)));

  for (std::size_t i = 0; i < entry.parts.size(); ++i) {
    const auto missing = missing_blobs(root, plan->groups[i]);
    if (missing.empty()) {
      log::info(kLogTarget, fmt::format("{} 部件组 {} 全部 blob 已入库，跳过下载（去重命中）", entry.id, i));
      continue;
    }
    const auto sources = select_group_sources(entry.parts[i].sources, *chain);
    if (sources.empty()) {
      return fail(StoreErrc::Refused, no_usable_source_message(entry.id, i, entry.parts[i].sources, *chain,
                                                               config->download_source));
    }
    if (auto ok = recheck_volume_identity(*target, fmt::format("部件组 {} 下载前", i)); !ok) {
      return std::unexpected(ok.error());
    }
    auto done = download_parts_group(root, entry.id, i, sources, missing, staging,
                                     {reporter.transfer_progress, reporter.transfer_notice}, plan->revisions);
    if (!done)
      return std::unexpected(with_context(fmt::format("{} 部件组 {} 下载失败", entry.id, i), done.error()));
    if (auto ok = recheck_volume_identity(*target, fmt::format("部件组 {} 下载后", i)); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto assembled = assemble_staging_from_store(root, entry.id, staging, plan->all); !assembled) {
    return std::unexpected(std::move(assembled.error()));
  }

  if (reporter.verifying) reporter.verifying();
  if (auto verified = verify_dir_against_expected_blobs(staging, plan->all, root); !verified) {
    fs::remove_all(staging, ec);
    remove_group_source_notes(root, entry.id, entry.parts.size());
    return std::unexpected(
        with_context(fmt::format("{} 下载/装配完整性校验失败（已清理待重下）", entry.id), verified.error()));
  }

  // A model installed while a move between roots is unsettled could be taken
  // for that move's copy, and every model refuses to load until it settles.
  if (auto gate = recover_relocations_and_report(); !gate) {
    return std::unexpected(with_context(
        fmt::format("{} 下载前整理未完成的迁移记录失败（请排查磁盘/存储盘后重试）", entry.id), gate.error()));
  }

  IngestOptions ingest_options;
  ingest_options.revision = plan->manifest_revision;
  ingest_options.held_model_lock = &*model_lock;
  auto view_dir = ingest_model_into_store(
      root, entry.id, staging, plan->all,
      [&]() -> std::expected<void, std::string> {
        if (auto ok = recheck_volume_identity(*target, "入库中"); !ok)
          return std::unexpected(ok.error().context);
        return {};
      },
      ingest_options);
  if (!view_dir)
    return std::unexpected(with_context(fmt::format("{} 入库安装失败", entry.id), view_dir.error()));

  fs::remove_all(staging, ec);
  remove_group_source_notes(root, entry.id, entry.parts.size());
  write_licence_notice(*view_dir, entry.reviewed_license);
  return *view_dir;
}

StoreResult<fs::path> locate_model_files(std::string_view model_id, const FetchReporter& reporter) {
  return fetch_model(model_id, {}, reporter);
}

StoreResult<fs::path> locate_downloaded_weights(std::string_view model_id, const FetchReporter& reporter) {
  auto fetched = locate_model_files(model_id, reporter);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const CatalogModel* entry = find_catalog_model(model_id);
  if (auto weights = find_local_gguf(entry ? entry->id : std::string(model_id))) return *weights;
  return fail(StoreErrc::NotFound, fmt::format("下载完成但未找到模型文件：{}", model_id));
}

}  // namespace ardvex::models
