#include "ardvex/records/library_output.hpp"

#include <fmt/format.h>

namespace ardvex::records {

namespace {

nlohmann::json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

void add_orphans(nlohmann::json& doc, const std::optional<OrphanReport>& report) {
  if (!report) return;
  doc["leftovers"] = to_values(report->leftovers);
  doc["kept"] = to_values(report->kept);
  if (!report->orphans) return;
  doc["orphanBytes"] = report->orphans->bytes;
  doc["orphans"] = to_values(report->orphans->blobs);
}

void add_quarantine(nlohmann::json& doc, const QuarantineReport& quarantine) {
  if (quarantine.wals.empty() && !quarantine.scanIncomplete) return;
  doc["quarantinedMigrations"] = to_value(quarantine);
}

nlohmann::json storage_value(const StorageReport& storage) {
  nlohmann::json volumes = nlohmann::json::array();
  for (const auto& v : storage.registeredVolumes) volumes.push_back(v);
  return {
      {"modelsDir", storage.modelsDir},
      {"registeredVolumes", std::move(volumes)},
      {"volume", storage.volume ? to_value(*storage.volume) : nlohmann::json(nullptr)},
  };
}

}  // namespace

nlohmann::json import_scan_document(const std::vector<ImportCandidate>& candidates) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ImportCandidate& c : candidates) {
    nlohmann::json row = to_value(c);
    row["importable"] = !c.rejectReason.has_value();
    row["ignored"] = c.ignored && !c.alreadyImported;
    rows.push_back(std::move(row));
  }
  return {{"candidates", std::move(rows)}};
}

nlohmann::json import_list_document(const std::vector<ImportedModel>& entries,
                                    const std::function<bool(std::string_view id)>& is_installed) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ImportedModel& e : entries) {
    rows.push_back({
        {"category", opt(e.category)},
        {"ggufPath", e.gguf_path},
        {"id", e.id},
        {"importedAt", e.imported_at},
        {"installed", is_installed(e.id)},
        {"name", e.name},
        {"quant", e.quant},
        {"sizeBytes", e.bytes},
        {"source", e.source},
    });
  }
  return {{"models", std::move(rows)}};
}

nlohmann::json import_add_repaired_document(std::string_view id, const std::optional<std::string>& category) {
  return {{"category", opt(category)}, {"id", std::string(id)}, {"ok", true}, {"repaired", true}};
}

nlohmann::json import_add_document(const ImportAddResult& result) {
  nlohmann::json doc = to_value(result);
  doc["ok"] = true;
  return doc;
}

nlohmann::json import_ignore_document(std::uint64_t changed, bool ignored,
                                      const std::vector<std::string>& paths) {
  return {{"changed", changed}, {"ignored", ignored}, {"ok", true}, {"paths", paths}};
}

nlohmann::json set_capability_document(std::string_view id, std::string_view category) {
  return {{"category", std::string(category)}, {"id", std::string(id)}, {"ok", true}};
}

nlohmann::json list_document(nlohmann::json model_rows, const std::vector<OfflineRoot>& unavailable_roots,
                             bool filtered) {
  if (!model_rows.is_array()) model_rows = nlohmann::json::array();
  return {
      {"models", std::move(model_rows)},
      {"unavailableRoots", filtered ? nlohmann::json::array() : to_values(unavailable_roots)},
  };
}

std::vector<PrecheckItem> frontier_checks(bool memory_ok, std::string_view memory_problem,
                                          const DiskProbeOutcome& disk) {
  static constexpr std::array<std::string_view, 5> kDiskItems = {
      "volume_not_system", "volume_fs", "volume_space", "download_eligible", "runtime_profile"};
  std::vector<PrecheckItem> items;
  items.push_back(
      {false, "memory", memory_ok ? std::string() : std::string(memory_problem), memory_ok, false});
  for (std::size_t i = 0; i < kDiskItems.size(); ++i) {
    PrecheckItem item{true, std::string(kDiskItems[i]), {}, false, false};
    switch (disk.state) {
      case DiskProbeState::NoTarget:
        item.pending = true;
        item.message = kChooseTargetDisk;
        break;
      case DiskProbeState::Unsupported:
        item.message = kDiskProbeUnsupported;
        break;
      case DiskProbeState::NoExistingFolder:
        item.message = kNoExistingFolder;
        break;
      case DiskProbeState::Failed:
        item.message = std::string(kDiskProbeFailed) + disk.cause;
        break;
      case DiskProbeState::Probed:
        item.ok = disk.verdicts[i].ok;
        item.message = disk.verdicts[i].message;
        break;
    }
    items.push_back(std::move(item));
  }
  items.push_back({false, "risk_ack", std::string(kRiskAckPending), false, true});
  return items;
}

bool gate_ok(const std::vector<PrecheckItem>& checks) {
  bool any = false;
  for (const PrecheckItem& item : checks) {
    if (item.advisory || item.pending) continue;
    any = true;
    if (!item.ok) return false;
  }
  return any;
}

nlohmann::json download_check_document(bool fits, std::string_view message,
                                       const std::optional<std::vector<PrecheckItem>>& frontier) {
  nlohmann::json doc = {
      {"fits", fits}, {"frontier", frontier.has_value()}, {"message", std::string(message)}};
  if (frontier) {
    doc["checks"] = to_values(*frontier);
    doc["gate_ok"] = gate_ok(*frontier);
  }
  return doc;
}

nlohmann::json doctor_document(const std::vector<DoctorModel>& models,
                               const std::optional<OrphanReport>& orphans, const QuarantineReport& quarantine,
                               const StorageReport& storage) {
  nlohmann::json doc = {{"models", to_values(models)}, {"storage", storage_value(storage)}};
  add_orphans(doc, orphans);
  add_quarantine(doc, quarantine);
  return doc;
}

nlohmann::json repair_document(const std::vector<FailedModel>& failed, const std::vector<HealedModel>& healed,
                               const std::optional<OrphanReport>& orphans, const QuarantineReport& quarantine,
                               const std::vector<RemainingModel>& remaining, const StorageReport& storage,
                               const std::vector<Leftover>& removed) {
  nlohmann::json doc = {
      {"failed", to_values(failed)},
      {"healed", to_values(healed)},
      {"remaining", to_values(remaining)},
      {"removed", to_values(removed)},
      {"storage", storage_value(storage)},
  };
  add_orphans(doc, orphans);
  add_quarantine(doc, quarantine);
  return doc;
}

std::string doctor_missing_error(std::size_t models_missing_files) {
  return fmt::format("体检发现 {} 个模型有必要文件缺失（`ardvex doctor --repair` 尝试自愈）",
                     models_missing_files);
}

std::string repair_incomplete_error(std::size_t still_missing, std::size_t failed) {
  return fmt::format("修复后仍有 {} 个模型缺必要文件需重新下载、{} 个修复失败", still_missing, failed);
}

nlohmann::json migrate_document(const MigrateResult& result) {
  return to_value(result);
}

nlohmann::json volume_list_document(const std::optional<std::string>& default_frontier,
                                    std::uint64_t generation, const std::vector<RootReport>& roots) {
  return {
      {"defaultFrontier", opt(default_frontier)}, {"generation", generation}, {"roots", to_values(roots)}};
}

nlohmann::json volume_default_document(std::string_view default_frontier, std::string_view label) {
  return {{"defaultFrontier", std::string(default_frontier)}, {"label", std::string(label)}, {"ok", true}};
}

nlohmann::json volume_remove_document(std::string_view nonce, bool removed) {
  return {{"nonce", std::string(nonce)}, {"ok", true}, {"removed", removed}};
}

}  // namespace ardvex::records
