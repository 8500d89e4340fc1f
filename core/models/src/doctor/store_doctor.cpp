#include "ardvex/models/store_doctor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/import_install.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/models_dir_migration.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_leftovers.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_remove.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kTarget = "ardvex_models::doctor";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

bool exists_following(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_file_following(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

ModelHealth check_model(const fs::path& root, const CatalogModel& model, const fs::path& view_dir) {
  ModelHealth health;
  health.id = model.id;
  // A damaged manifest leaves the catalog's own values; the repair names it.
  const auto blobs = installed_expected_blobs(root, model).value_or(model.expected_blobs);
  for (const auto& blob : blobs) {
    if (exists_following(view_dir / file_name_of(blob.path))) continue;
    const Necessity necessity = blob.necessity.value_or(Necessity::required);
    if (necessity == Necessity::optional) continue;
    MissingFile missing;
    missing.path = blob.path;
    missing.sha256 = ascii_lower(blob.sha256);
    missing.size = blob.size;
    missing.blob_present = is_file_following(blob_path_for(root, missing.sha256));
    missing.necessity = necessity;
    health.missing_bytes = saturating_add(health.missing_bytes, blob.size);
    health.missing.push_back(std::move(missing));
  }
  health.required_complete = std::ranges::none_of(
      health.missing, [](const MissingFile& m) { return m.necessity == Necessity::required; });
  health.repairable =
      !health.missing.empty() &&
      std::ranges::all_of(health.missing, [](const MissingFile& m) { return m.blob_present; });
  return health;
}

StoreResult<std::vector<OrphanBlob>> scan_orphans(const fs::path& root) {
  auto lock = acquire_store_global_lock_exclusive(root);
  if (!lock)
    return std::unexpected(lock_failure("存储正忙（可能正在整理或安装维护）·稍后重试", lock.error()));
  // A marker that nobody works under any more pins nothing.
  auto referenced =
      referenced_digests(root, [&](std::string_view id) { return pending_marker_removable(root, id); });
  if (!referenced)
    return fail(StoreErrc::Manifest, fmt::format("读取存储引用信息: {}", referenced.error().display()));
  std::vector<OrphanBlob> orphans;
  std::error_code ec;
  fs::directory_iterator it(blobs_dir(root), ec);
  if (ec == std::errc::no_such_file_or_directory) return orphans;
  if (ec) return fail(StoreErrc::Io, fmt::format("扫 .blobs: {}", io_text(ec)));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) return fail(StoreErrc::Io, fmt::format("扫 .blobs: {}", io_text(ec)));
    if (status.type() == fs::file_type::directory || status.type() == fs::file_type::symlink) continue;
    const std::string name = it->path().filename().string();
    if (!name.starts_with("sha256-")) continue;
    const std::string digest = name.substr(7);
    if (!is_sha256_hex_digest(digest) || referenced->contains(digest)) continue;
    const auto size = it->file_size(ec);
    if (ec) return fail(StoreErrc::Io, fmt::format("扫 .blobs: {}", io_text(ec)));
    orphans.push_back({digest, size, it->path().lexically_relative(root).generic_string()});
  }
  if (ec) return fail(StoreErrc::Io, fmt::format("扫 .blobs: {}", io_text(ec)));
  // Temporary copies of a placement that crashed are unreferenced bytes too.
  for (const StaleBlobTemp& temp : stale_blob_temps(root))
    orphans.push_back({temp.digest, temp.size, temp.path.lexically_relative(root).generic_string()});
  std::ranges::sort(orphans, {}, &OrphanBlob::digest);
  return orphans;
}

// The blobs that some model other than those in `removing` still needs: the
// manifests of the others and every install's pending marker.
std::set<std::string> digests_kept_by_others(const fs::path& root, const std::set<std::string>& removing) {
  std::set<std::string> kept;
  std::error_code ec;
  for (fs::directory_iterator it(manifests_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".pending.")) {
      if (auto pending = read_pending_digests(it->path())) kept.insert(pending->begin(), pending->end());
    } else if (!name.starts_with('.') && name.ends_with(".json") &&
               !removing.contains(name.substr(0, name.size() - 5))) {
      // An unreadable manifest may hold anything: the orphan scan reports it.
      if (auto manifest = read_manifest_file(it->path()))
        for (const auto& layer : manifest->layers) kept.insert(layer.digest);
    }
  }
  return kept;
}

// What a removal cut short still holds until the next store writer ends it:
// its marker, manifest and view, and the blobs no other model needs.
std::vector<std::pair<std::string, std::uint64_t>> interrupted_removal_leftovers(const fs::path& root) {
  std::vector<std::pair<std::string, std::uint64_t>> leftovers;
  const auto ids = removal_marker_ids(root);
  if (ids.empty()) return leftovers;
  const std::set<std::string> removing(ids.begin(), ids.end());
  const std::set<std::string> kept = digests_kept_by_others(root, removing);
  const auto add = [&](const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return;
    const std::uint64_t size = fs::is_directory(status) ? sum_dir_file_sizes(path).value_or(0)
                               : fs::is_regular_file(status) ? fs::file_size(path, ec)
                                                             : 0;
    leftovers.emplace_back(path.lexically_relative(root).generic_string(), ec ? 0 : size);
  };
  for (const std::string& id : ids) {
    const auto marker = removing_marker_path_for(root, id);
    const auto manifest_path = manifest_path_for(root, id);
    const auto view = view_dir_in_root(root, id);
    if (!marker || !manifest_path || !view) continue;
    std::set<std::string> digests;
    if (auto listed = read_pending_digests(*marker)) digests.insert(listed->begin(), listed->end());
    if (auto manifest = read_manifest_file(*manifest_path))
      for (const auto& layer : manifest->layers) digests.insert(layer.digest);
    add(*view);
    add(*manifest_path);
    for (const std::string& digest : digests)
      if (is_sha256_hex_digest(digest) && !kept.contains(digest)) add(blob_path_for(root, digest));
    add(*marker);
  }
  return leftovers;
}

// Re-links the missing view files of one model; the count of files made.
StoreResult<std::uint64_t> repair_model(const fs::path& root, std::string_view id) {
  auto model_lock = acquire_store_model_lock(root, id);
  if (!model_lock) return std::unexpected(lock_failure(fmt::format("取 {} 修复锁", id), model_lock.error()));
  auto global = acquire_store_global_lock(root);
  if (!global) return std::unexpected(lock_failure(kStoreBusyText, global.error()));
  const auto manifest_path = manifest_path_for(root, id);
  const auto view_dir = view_dir_in_root(root, id);
  if (!manifest_path || !view_dir) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", id));
  if (!is_file_following(*manifest_path)) return std::uint64_t{0};
  auto manifest = read_manifest_file(*manifest_path);
  if (!manifest)
    return fail(StoreErrc::Manifest, fmt::format("读 {} manifest: {}", id, manifest.error().display()));
  std::uint64_t made = 0;
  for (const auto& layer : manifest->layers) {
    if (exists_following(*view_dir / layer.view_name)) continue;
    if (!is_file_following(blob_path_for(root, layer.digest))) continue;
    if (auto ok = create_view(root, id, layer); !ok)
      return fail(StoreErrc::Blob,
                  fmt::format("{} 重建视图 {}: {}", id, layer.view_name, ok.error().display()));
    ++made;
  }
  return made;
}

}  // namespace

void DistinctFiles::add(std::string_view relative) {
  const fs::path path = root_ / relative;
  auto count = [&](const fs::path& file, std::uint64_t size) {
    if (auto id = platform::file_identity(file)) sizes_.emplace(*id, size);
  };
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return;
  if (!fs::is_directory(status)) {
    count(path, fs::is_regular_file(status) ? fs::file_size(path, ec) : 0);
    return;
  }
  bool holds_files = false;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    count(it->path(), entry_ec ? 0 : size);
    holds_files = true;
  }
  // An empty folder left over is one thing to clean up all the same.
  if (!holds_files) count(path, 0);
}

FileTally DistinctFiles::tally() const {
  FileTally tally;
  for (const auto& [id, size] : sizes_) {
    ++tally.files;
    tally.bytes = saturating_add(tally.bytes, size);
  }
  return tally;
}

std::vector<std::string> leftover_paths(const StoreHealthReport& report) {
  std::vector<std::string> paths;
  for (const auto& [path, size] : report.leftovers) paths.push_back(path);
  if (report.orphans)
    for (const OrphanBlob& orphan : *report.orphans) paths.push_back(orphan.path);
  return paths;
}

bool doctor_model_present(const fs::path& root, std::string_view model_id) {
  const auto manifest = manifest_path_for(root, model_id);
  const auto view = view_dir_in_root(root, model_id);
  if (!manifest || !view) return false;
  // A removal cut short is no model either; the next store writer ends it.
  if (removal_interrupted_in(root, model_id)) return false;
  if (exists_following(*manifest)) return true;
  // A view folder of an install cut short is no model: every other command
  // counts it as not installed, and a download or `rm` settles it.
  std::error_code ec;
  return fs::is_directory(*view, ec) && !install_interrupted_in(root, model_id);
}

StoreResult<StoreHealthReport> check_store_health(const fs::path& root, bool include_orphans,
                                                  std::span<const CatalogModel> models,
                                                  const fs::path& data_root) {
  StoreHealthReport report;
  for (const auto& model : models) {
    if (!doctor_model_present(root, model.id)) continue;
    const auto view_dir = view_dir_in_root(root, model.id);
    if (!view_dir) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", model.id));
    report.models.push_back(check_model(root, model, *view_dir));
  }
  if (include_orphans) {
    for (const std::string& name : abandoned_import_staging(root))
      report.leftovers.emplace_back(name, sum_dir_file_sizes(root / name).value_or(0));
    for (const StaleTemp& temp : dead_writer_temps(root))
      report.leftovers.emplace_back(temp.path.lexically_relative(root).generic_string(), temp.size);
    for (auto& item : interrupted_removal_leftovers(root)) report.leftovers.push_back(std::move(item));
    report.kept = kept_install_leftovers(root);
    if (auto orphans = scan_orphans(root)) {
      for (const auto& o : *orphans) report.orphan_bytes = saturating_add(report.orphan_bytes, o.size);
      report.orphans = std::move(*orphans);
    } else {
      log::warn(
          kTarget,
          fmt::format("孤儿扫描未完成（manifest 损坏？跳过孤儿报告·模型对账不受影响·勿据此判断可回收）: {}",
                      orphans.error().context));
    }
  }
  if (include_orphans) {
    DistinctFiles files(root);
    for (const std::string& path : leftover_paths(report)) files.add(path);
    report.leftover_tally = files.tally();
    DistinctFiles kept(root);
    for (const auto& group : report.kept)
      for (const auto& [path, size] : group.files) kept.add(path);
    report.kept_tally = kept.tally();
  }
  if (auto listing = list_quarantine(data_root)) {
    report.quarantine = std::move(*listing);
  } else {
    log::warn(kTarget,
              fmt::format("扫描迁移 quarantine 未完成（跳过·不影响模型对账）: {}", listing.error().context));
    report.quarantine.incomplete = true;
  }
  return report;
}

StoreResult<StoreHealthReport> check_store_health(const fs::path& root, bool include_orphans) {
  return check_store_health(root, include_orphans, builtin_catalog_models(), resolve_data_root());
}

RepairOutcome repair_store_views(const fs::path& root, std::span<const CatalogModel> models) {
  RepairOutcome outcome;
  (void)finish_interrupted_removals(root);
  sweep_import_staging(root);
  sweep_store_leftovers(root);
  for (const auto& model : models) {
    if (!doctor_model_present(root, model.id)) continue;
    auto made = repair_model(root, model.id);
    if (!made) {
      log::warn(kTarget, fmt::format("修复 {} 失败（跳过·不中断其它）: {}", model.id, made.error().context));
      outcome.failed.emplace_back(model.id, made.error().context);
    } else if (*made > 0) {
      outcome.healed.emplace_back(model.id, *made);
    }
  }
  return outcome;
}

RepairOutcome repair_store_views(const fs::path& root) {
  return repair_store_views(root, builtin_catalog_models());
}

bool has_missing_required(const StoreHealthReport& report) {
  return std::ranges::any_of(report.models, [](const ModelHealth& m) { return !m.required_complete; });
}

}  // namespace ardvex::models
