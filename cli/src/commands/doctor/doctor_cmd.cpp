#include "commands/doctor/doctor_cmd.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/volumes.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/models_dir_move.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_migration.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/records/record_io.hpp"
#include "engine/import_backfill.hpp"
#include "engine/import_registry.hpp"
#include "engine/models_dir_move.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRepairHint = "\n修复：ardvex doctor --repair（能自愈的从本地库重建·不下载）\n";
constexpr std::string_view kQuarantineFooter =
    "  "
    "以上是损坏迁移文件的保留副本·确认无需后可手动删除；未完成的目标文件会由体检对账/"
    "重装自动覆盖，被中断的迁移在各盘的 "
    "`.migrating` 目录里可能留有临时文件（占盘）、可手动删除（后续版本将自动清理）。\n";

constexpr std::string_view kKeptHeader = "\n保留未清理的残留（{} 个 · {}）：\n";
constexpr std::string_view kSweptHeader = "✓ 已清理 {} 项残留、释放 {}（中断的导入、安装或写入留下的）：\n";
constexpr std::string_view kUnlistedHeader = "✓ 已完成被中断的删除：移除 {} 条已无文件的导入记录（{}）\n";
constexpr std::string_view kRegistryUnreadable = "⚠ 导入模型注册表读取失败，本次体检不含导入的模型：{}";

constexpr std::string_view kUnfinishedMove =
    "\n⚠ 模型目录迁移未完成（{} → {}），两处可能各有一份副本：重新运行 `ardvex config set models-dir {} "
    "--migrate -y` 完成迁移并删除旧副本。\n";

std::string file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

records::DoctorModel doctor_model(const models::ModelHealth& m) {
  records::DoctorModel out;
  out.id = m.id;
  out.ok = m.required_complete;
  out.missingBytes = m.missing_bytes;
  out.selfHealable = m.repairable;
  for (const auto& f : m.missing)
    out.missingBlobs.push_back({f.blob_present, file_name(f.path), f.sha256, f.size});
  return out;
}

std::optional<records::OrphanReport> orphans_of(const models::StoreHealthReport& report, bool asked) {
  if (!asked) return std::nullopt;
  records::OrphanReport out;
  if (report.orphans) {
    out.orphans = records::Orphans{report.orphan_bytes, {}};
    for (const auto& o : *report.orphans) out.orphans->blobs.push_back({o.digest, o.size});
  }
  for (const auto& [path, size] : report.leftovers) out.leftovers.push_back({path, size});
  for (const auto& group : report.kept) {
    records::KeptLeftovers kept{group.id, group.reason, {}};
    for (const auto& [path, size] : group.files) kept.files.push_back({path, size});
    out.kept.push_back(std::move(kept));
  }
  return out;
}

// Files the sweeps keep on purpose, each group with why.
void print_kept(const models::StoreHealthReport& report, std::ostream& out) {
  if (report.kept.empty()) return;
  out << fmt::format(fmt::runtime(kKeptHeader), report.kept_tally.files, format_size(report.kept_tally.bytes));
  for (const auto& group : report.kept) {
    out << "  " << group.reason << '\n';
    for (const auto& [path, size] : group.files) out << fmt::format("    {}（{}）\n", path, format_size(size));
  }
}

void print_orphans(const models::StoreHealthReport& report, bool asked, std::ostream& out) {
  if (!asked) return;
  // Each file once: a killed import's staged copy is also the blob it placed.
  const models::FileTally& tally = report.leftover_tally;
  if (tally.files > 0) {
    out << fmt::format("\n无用的残留文件（下次启动自动清理）：{} 个 · {}\n", tally.files, format_size(tally.bytes));
  } else {
    out << "\n无用的残留文件：无。\n";
  }
  print_kept(report, out);
}

// The leftovers and orphans of a store, each with the files below it, before a sweep.
struct SweepCandidates {
  std::vector<std::pair<std::string, std::uint64_t>> items;
  std::vector<models::DistinctFiles> files;  // one per item
};

SweepCandidates sweep_candidates(const fs::path& root, std::span<const models::CatalogModel> checked) {
  SweepCandidates candidates;
  auto report = models::check_store_health(root, true, checked, resolve_data_root());
  if (!report) return candidates;
  for (const auto& item : report->leftovers) candidates.items.push_back(item);
  if (report->orphans)
    for (const auto& orphan : *report->orphans) candidates.items.emplace_back(orphan.path, orphan.size);
  for (const auto& [path, size] : candidates.items) {
    candidates.files.emplace_back(root);
    candidates.files.back().add(path);
  }
  return candidates;
}

struct SweptLeftovers {
  std::vector<records::Leftover> items;
  models::FileTally tally;  // the files freed, each once
};

// The candidates that are gone now, each file counted once; a file that
// another name still holds (a blob kept beside a user's files) was not
// removed with the name that went.
SweptLeftovers swept_since(const fs::path& root, const SweepCandidates& before,
                           const models::StoreHealthReport& after) {
  SweptLeftovers swept;
  models::DistinctFiles files(root);
  for (std::size_t i = 0; i < before.items.size(); ++i) {
    const auto& [path, size] = before.items[i];
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root / path, ec))) continue;
    swept.items.push_back({path, size});
    files.merge(before.files[i]);
  }
  models::DistinctFiles still_there(root);
  for (const std::string& path : models::leftover_paths(after)) still_there.add(path);
  for (const auto& group : after.kept)
    for (const auto& [path, size] : group.files) still_there.add(path);
  files.remove(still_there);
  swept.tally = files.tally();
  return swept;
}

void print_swept(const SweptLeftovers& swept, std::ostream& out) {
  if (swept.items.empty()) return;
  out << fmt::format(fmt::runtime(kSweptHeader), swept.items.size(), format_size(swept.tally.bytes));
  for (const auto& item : swept.items) out << "  " << item.path << '\n';
}

// A models-folder move that a crash cut short keeps two copies until it is run again.
void print_unfinished_move(std::ostream& out) {
  auto record = models_dir_move_record_path();
  if (!record) return;
  if (auto roots = models::unfinished_move_roots(*record))
    out << fmt::format(fmt::runtime(kUnfinishedMove), roots->first.string(), roots->second.string(),
                       roots->second.string());
}

// The curated catalog's models and the imported ones; an import is checked
// against the files its manifest in the root records. An import that was
// placed but never recorded is recorded first, as `import list` does.
std::vector<models::CatalogModel> doctor_models(const fs::path& root, std::ostream& err) {
  const auto& catalog = models::builtin_catalog_models();
  std::vector<models::CatalogModel> all(catalog.begin(), catalog.end());
  import_cmd::record_unregistered_imports(root);
  auto registry = import_cmd::load_imported_models();
  if (!registry) {
    err << fmt::format(fmt::runtime(kRegistryUnreadable), registry.error().message()) << '\n';
    return all;
  }
  for (const auto& imported : registry->models) {
    if (std::ranges::any_of(all, [&](const models::CatalogModel& m) { return m.id == imported.id; })) continue;
    models::CatalogModel entry;
    entry.id = imported.id;
    if (const auto path = models::manifest_path_for(root, imported.id)) {
      if (auto manifest = models::read_manifest_file(*path))
        entry.expected_blobs = models::expected_blobs_from_manifest(*manifest);
    }
    all.push_back(std::move(entry));
  }
  return all;
}

}  // namespace

records::StorageReport storage_inventory(const fs::path& models_dir) {
  records::StorageReport storage;
  storage.modelsDir = models_dir.string();
  if (auto parsed = records::parse_record_text<json>(volume_registry_to_json(load_volume_registry()));
      parsed && parsed->contains("volumes"))
    storage.registeredVolumes = (*parsed)["volumes"];
  return storage;
}

records::QuarantineReport quarantine_report(const models::QuarantineListing& listing) {
  records::QuarantineReport report;
  report.scanIncomplete = listing.incomplete;
  for (const auto& w : listing.entries) report.wals.push_back({w.bytes, w.mtime_millis, w.path, w.txn_id});
  return report;
}

void print_quarantine_report(const models::QuarantineListing& listing, std::ostream& out) {
  if (listing.incomplete)
    out << "\n⚠ 问题迁移文件扫描未完成（部分读取失败）——请勿据此判定「没有问题文件」，可查看日志排查。\n";
  if (listing.entries.empty()) return;
  out << fmt::format("\n⚠ 已隔离 {} 个损坏的迁移文件（保留以便排查）：\n", listing.entries.size());
  for (const auto& w : listing.entries) out << fmt::format("  {} → {}\n", w.txn_id, w.path);
  out << kQuarantineFooter;
}

CommandResult<> run_doctor_command(const DoctorOptions& options, std::ostream& out, std::ostream& err) {
  const fs::path root = models::resolve_models_root();
  std::vector<models::CatalogModel> checked = doctor_models(root, err);
  if (options.repair) {
    // A store written by a newer version is read-only to this one.
    if (auto format = models::check_store_format(root); !format)
      return std::unexpected(CommandError(format.error()));
    const SweepCandidates candidates = sweep_candidates(root, checked);
    // A removal killed half-way is finished first, its import's row with
    // it, so that the model is not counted as one to repair.
    (void)models::finish_interrupted_removals(root);
    const std::vector<std::string> unlisted = import_cmd::unlist_removed_imports(root);
    std::erase_if(checked, [&](const models::CatalogModel& m) {
      return std::ranges::find(unlisted, m.id) != unlisted.end();
    });
    const models::RepairOutcome repaired = models::repair_store_views(root, checked);
    // With the leftover scan always: what the sweeps kept is said either way.
    auto report = models::check_store_health(root, true, checked, resolve_data_root());
    if (!report) return std::unexpected(CommandError(report.error()));
    const SweptLeftovers swept = swept_since(root, candidates, *report);
    std::vector<const models::ModelHealth*> remaining;
    for (const auto& m : report->models)
      if (!m.missing.empty()) remaining.push_back(&m);
    if (options.json) {
      std::vector<records::HealedModel> healed;
      std::vector<records::FailedModel> failed;
      std::vector<records::RemainingModel> rest;
      for (const auto& [id, n] : repaired.healed) healed.push_back({n, id});
      for (const auto& [id, e] : repaired.failed) failed.push_back({e, id});
      for (const auto* m : remaining)
        rest.push_back({m->id, m->missing_bytes, m->required_complete, m->repairable});
      out << records::write_record_line(records::repair_document(
          failed, healed, orphans_of(*report, options.orphans), quarantine_report(report->quarantine), rest,
          storage_inventory(root), swept.items));
    } else {
      if (!repaired.healed.empty()) {
        std::uint64_t files = 0;
        for (const auto& h : repaired.healed) files += h.second;
        out << fmt::format("✓ 已自愈 {} 个模型、共 {} 个视图文件（从本地库重建·未下载）：\n",
                           repaired.healed.size(), files);
        for (const auto& [id, n] : repaired.healed) out << fmt::format("  {}：{} 个文件\n", id, n);
      }
      for (const auto* m : remaining)
        out << fmt::format("⚠ {}：{} 仍缺、本地库无法自愈 → 请重新下载：ardvex download {}\n", m->id,
                           format_size(m->missing_bytes), m->id);
      for (const auto& [id, e] : repaired.failed) err << fmt::format("✗ {} 修复失败：{}\n", id, e);
      print_swept(swept, out);
      if (!unlisted.empty())
        out << fmt::format(fmt::runtime(kUnlistedHeader), unlisted.size(), fmt::join(unlisted, "、"));
      if (repaired.healed.empty() && remaining.empty() && repaired.failed.empty() && swept.items.empty() &&
          unlisted.empty())
        out << "✓ 无需修复：所有已装模型视图完整。\n";
      print_orphans(*report, options.orphans, out);
      if (!options.orphans) print_kept(*report, out);
      print_quarantine_report(report->quarantine, out);
      print_unfinished_move(out);
    }
    out.flush();
    err.flush();
    const auto broken = std::ranges::count_if(remaining, [](const auto* m) { return !m->required_complete; });
    if (broken > 0 || !repaired.failed.empty()) {
      return std::unexpected(CommandError(
          records::repair_incomplete_error(static_cast<std::size_t>(broken), repaired.failed.size())));
    }
    return {};
  }

  auto report = models::check_store_health(root, options.orphans, checked, resolve_data_root());
  if (!report) return std::unexpected(CommandError(report.error()));
  if (options.json) {
    std::vector<records::DoctorModel> findings;
    for (const auto& m : report->models) findings.push_back(doctor_model(m));
    out << records::write_record_line(records::doctor_document(findings, orphans_of(*report, options.orphans),
                                                               quarantine_report(report->quarantine),
                                                               storage_inventory(root)));
  } else {
    const auto with_missing =
        std::ranges::count_if(report->models, [](const auto& m) { return !m.missing.empty(); });
    out << fmt::format("体检 {} 个已装模型：{} 健康、{} 有缺失。\n", report->models.size(),
                       report->models.size() - static_cast<std::size_t>(with_missing), with_missing);
    for (const auto& m : report->models) {
      if (m.missing.empty()) continue;
      out << fmt::format("  {} {}（缺 {} 件 · {} · {}）\n", m.required_complete ? "⚠" : "✗", m.id,
                         m.missing.size(), format_size(m.missing_bytes),
                         m.repairable ? "可本地自愈" : "需重新下载");
      for (const auto& f : m.missing)
        out << fmt::format("      - {} {}\n", file_name(f.path),
                           f.blob_present ? "（本地库有·可自愈）" : "（本地库无·需下载）");
    }
    if (with_missing > 0) out << kRepairHint;
    print_orphans(*report, options.orphans, out);
    print_quarantine_report(report->quarantine, out);
    print_unfinished_move(out);
  }
  out.flush();
  const auto broken =
      std::ranges::count_if(report->models, [](const auto& m) { return !m.required_complete; });
  if (broken > 0)
    return std::unexpected(CommandError(records::doctor_missing_error(static_cast<std::size_t>(broken))));
  return {};
}

}  // namespace ardvex::cli
