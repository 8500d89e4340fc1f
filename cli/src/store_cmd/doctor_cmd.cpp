#include "store_cmd/doctor_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/volumes.hpp"
#include "ardvex/models/models_root.hpp"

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

std::string file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

json finding_json(const models::ModelHealth& m) {
  json missing = json::array();
  for (const auto& f : m.missing)
    missing.push_back(
        {{"path", file_name(f.path)}, {"sha256", f.sha256}, {"size", f.size}, {"inStore", f.blob_present}});
  return {{"id", m.id},
          {"installed", true},
          {"ok", m.required_complete},
          {"missingBlobs", missing},
          {"missingBytes", m.missing_bytes},
          {"selfHealable", m.repairable}};
}

void add_orphans(json& doc, const models::StoreHealthReport& report) {
  if (!report.orphans) return;
  json list = json::array();
  for (const auto& o : *report.orphans) list.push_back({{"digest", o.digest}, {"size", o.size}});
  doc["orphans"] = list;
  doc["orphanBytes"] = report.orphan_bytes;
}

void print_orphans(const models::StoreHealthReport& report, bool asked, std::ostream& out) {
  if (!asked) return;
  if (report.orphans && !report.orphans->empty()) {
    out << fmt::format("\n无用的残留文件（下次启动自动清理）：{} 个 · {}\n", report.orphans->size(),
                       format_size(report.orphan_bytes));
  } else {
    out << "\n无用的残留文件：无。\n";
  }
}

void finish_json(json& doc, const models::StoreHealthReport& report, const fs::path& root,
                 std::ostream& out) {
  add_orphans(doc, report);
  doc["storage"] = storage_inventory_json(root);
  if (auto q = quarantine_report_json(report.quarantine)) doc["quarantinedMigrations"] = *q;
  out << doc.dump() << '\n';
}

}  // namespace

json storage_inventory_json(const fs::path& models_dir) {
  json registered = json::array();
  if (auto parsed = json::parse(volume_registry_to_json(load_volume_registry()), nullptr, false);
      !parsed.is_discarded() && parsed.contains("volumes"))
    registered = parsed["volumes"];
  return {{"modelsDir", models_dir.string()}, {"volume", nullptr}, {"registeredVolumes", registered}};
}

std::optional<json> quarantine_report_json(const models::QuarantineListing& listing) {
  if (listing.entries.empty() && !listing.incomplete) return std::nullopt;
  json wals = json::array();
  for (const auto& w : listing.entries)
    wals.push_back({{"txnId", w.txn_id},
                    {"path", w.path},
                    {"bytes", w.bytes},
                    {"mtimeMillis", w.mtime_millis ? json(*w.mtime_millis) : json(nullptr)}});
  return json{{"wals", wals}, {"scanIncomplete", listing.incomplete}};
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
      json healed = json::array(), failed = json::array(), rest = json::array();
      for (const auto& [id, n] : repaired.healed) healed.push_back({{"id", id}, {"healedFiles", n}});
      for (const auto& [id, e] : repaired.failed) failed.push_back({{"id", id}, {"error", e}});
      for (const auto* m : remaining)
        rest.push_back({{"id", m->id},
                        {"ok", m->required_complete},
                        {"missingBytes", m->missing_bytes},
                        {"selfHealable", m->repairable}});
      json doc = {{"healed", healed}, {"failed", failed}, {"remaining", rest}};
      finish_json(doc, *report, root, out);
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
    }
    out.flush();
    err.flush();
    const auto broken = std::ranges::count_if(remaining, [](const auto* m) { return !m->required_complete; });
    if (broken > 0 || !repaired.failed.empty())
      return std::unexpected(CommandError(fmt::format(
          "修复后仍有 {} 个模型缺必要文件需重新下载、{} 个修复失败", broken, repaired.failed.size())));
    return {};
  }

  auto report = models::check_store_health(root, options.orphans);
  if (!report) return std::unexpected(CommandError(report.error()));
  if (options.json) {
    json findings = json::array();
    for (const auto& m : report->models) findings.push_back(finding_json(m));
    json doc = {{"models", findings}};
    finish_json(doc, *report, root, out);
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
  }
  out.flush();
  const auto broken =
      std::ranges::count_if(report->models, [](const auto& m) { return !m.required_complete; });
  if (broken > 0)
    return std::unexpected(CommandError(
        fmt::format("体检发现 {} 个模型有必要文件缺失（`ardvex doctor --repair` 尝试自愈）", broken)));
  return {};
}

}  // namespace ardvex::cli
