#include "commands/store_cmd/doctor_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/volumes.hpp"
#include "ardvex/models/models_dir_move.hpp"
#include "ardvex/models/models_root.hpp"
#include "commands/config_cmd/models_dir_migrate.hpp"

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
  return out;
}

void print_orphans(const models::StoreHealthReport& report, bool asked, std::ostream& out) {
  if (!asked) return;
  std::size_t count = report.leftovers.size();
  std::uint64_t bytes = 0;
  for (const auto& [path, size] : report.leftovers) bytes += size;
  if (report.orphans) {
    count += report.orphans->size();
    bytes += report.orphan_bytes;
  }
  if (count > 0) {
    out << fmt::format("\n无用的残留文件（下次启动自动清理）：{} 个 · {}\n", count, format_size(bytes));
  } else {
    out << "\n无用的残留文件：无。\n";
  }
}

// A models-folder move that a crash cut short keeps two copies until it is run again.
void print_unfinished_move(std::ostream& out) {
  auto record = config_cmd::models_dir_move_record_path();
  if (!record) return;
  if (auto roots = models::unfinished_move_roots(*record))
    out << fmt::format(fmt::runtime(kUnfinishedMove), roots->first.string(), roots->second.string(),
                       roots->second.string());
}

}  // namespace

records::StorageReport storage_inventory(const fs::path& models_dir) {
  records::StorageReport storage;
  storage.modelsDir = models_dir.string();
  if (auto parsed = json::parse(volume_registry_to_json(load_volume_registry()), nullptr, false);
      !parsed.is_discarded() && parsed.contains("volumes"))
    storage.registeredVolumes = parsed["volumes"];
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
  if (options.repair) {
    const models::RepairOutcome repaired = models::repair_store_views(root);
    auto report = models::check_store_health(root, options.orphans);
    if (!report) return std::unexpected(CommandError(report.error()));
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
      out << records::repair_document(failed, healed, orphans_of(*report, options.orphans),
                                      quarantine_report(report->quarantine), rest, storage_inventory(root))
                 .dump()
          << '\n';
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
      if (repaired.healed.empty() && remaining.empty() && repaired.failed.empty())
        out << "✓ 无需修复：所有已装模型视图完整。\n";
      print_orphans(*report, options.orphans, out);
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

  auto report = models::check_store_health(root, options.orphans);
  if (!report) return std::unexpected(CommandError(report.error()));
  if (options.json) {
    std::vector<records::DoctorModel> findings;
    for (const auto& m : report->models) findings.push_back(doctor_model(m));
    out << records::doctor_document(findings, orphans_of(*report, options.orphans),
                                    quarantine_report(report->quarantine), storage_inventory(root))
               .dump()
        << '\n';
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
