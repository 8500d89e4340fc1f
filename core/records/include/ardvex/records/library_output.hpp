// `--json` documents of the model library commands (import, list, download
// --check, doctor, migrate, volume). Every document and row is a free-form
// object, members sorted by name; absent values are null. The builders take
// plain inputs gathered by the commands and never drop or reorder entries.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ardvex/records/codec.hpp"
#include "ardvex/records/import_records.hpp"
#include "ardvex/records/report_records.hpp"

namespace ardvex::records {

// --- import ------------------------------------------------------------------

struct ImportCandidate {
  bool alreadyImported = false;
  std::optional<std::string> category;
  std::string displayName;
  std::string ggufPath;
  bool ignored = false;
  std::string quant;
  std::optional<std::string> rejectReason;
  std::uint64_t sizeBytes = 0;
  std::string source;
  std::string suggestedId;
};

// {"candidates": [...]}; `importable` follows `rejectReason`, and an
// installed candidate is never shown as ignored.
nlohmann::json import_scan_document(const std::vector<ImportCandidate>& candidates);
// {"models": [...]} from the registry entries, in registry order.
nlohmann::json import_list_document(const std::vector<ImportedModel>& entries,
                                    const std::function<bool(std::string_view id)>& is_installed);
nlohmann::json import_add_repaired_document(std::string_view id, const std::optional<std::string>& category);

struct ImportAddResult {
  std::optional<std::string> category;
  bool hasMmproj = false;
  std::string id;
  std::optional<std::string> mmprojName;
  bool reclaimedSource = false;
  std::uint64_t sizeBytes = 0;
  std::string viewDir;
};
nlohmann::json import_add_document(const ImportAddResult& result);
nlohmann::json import_ignore_document(std::uint64_t changed, bool ignored,
                                      const std::vector<std::string>& paths);
nlohmann::json set_capability_document(std::string_view id, std::string_view category);

// --- list --------------------------------------------------------------------

struct OfflineRoot {
  std::string label;
  std::string reason;
  std::string root;  // the disk's name, or "builtin"
};
// `unavailable_roots` is listed only for an unfiltered listing.
nlohmann::json list_document(nlohmann::json model_rows, const std::vector<OfflineRoot>& unavailable_roots,
                             bool filtered);

// --- download --check ------------------------------------------------------

struct PrecheckItem {
  bool advisory = false;
  std::string id;
  std::string message;
  bool ok = false;
  bool pending = false;
  bool operator==(const PrecheckItem&) const = default;
};

enum class DiskProbeState { NoTarget, Unsupported, NoExistingFolder, Failed, Probed };

struct DiskVerdict {
  bool ok = false;
  std::string message;
};

// What the disk probe of the chosen target said; `verdicts` (in the order
// volume_not_system, volume_fs, volume_space, download_eligible,
// runtime_profile) only when probed, `cause` only when it failed.
struct DiskProbeOutcome {
  DiskProbeState state = DiskProbeState::NoTarget;
  std::string cause;
  std::array<DiskVerdict, 5> verdicts{};
};

inline constexpr std::string_view kChooseTargetDisk = "请先选择要下载到的外置盘";
inline constexpr std::string_view kDiskProbeUnsupported = "当前平台暂不支持外置盘检测（目前仅 macOS 支持）";
inline constexpr std::string_view kNoExistingFolder = "这个路径找不到可检测的已存在目录——请确认路径正确";
inline constexpr std::string_view kDiskProbeFailed = "检测这块盘失败：";
inline constexpr std::string_view kRiskAckPending = "下载时需交互确认风险（-y 跳过）";

// memory, the five disk items, risk_ack.
std::vector<PrecheckItem> frontier_checks(bool memory_ok, std::string_view memory_problem,
                                          const DiskProbeOutcome& disk);
// True when the gate items that can be decided now all passed. Advisory and
// pending items do not count, so the interactive risk confirmation, which is
// only decided at download time, does not hold the gate shut forever.
bool gate_ok(const std::vector<PrecheckItem>& checks);
nlohmann::json download_check_document(bool fits, std::string_view message,
                                       const std::optional<std::vector<PrecheckItem>>& frontier);

// --- doctor ------------------------------------------------------------------

struct MissingBlob {
  bool inStore = false;
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};
struct DoctorModel {
  std::string id;
  bool installed = true;
  std::vector<MissingBlob> missingBlobs;
  std::uint64_t missingBytes = 0;
  bool ok = false;
  bool selfHealable = false;
};
struct OrphanBlob {
  std::string digest;
  std::uint64_t size = 0;
};
struct HealedModel {
  std::uint64_t healedFiles = 0;
  std::string id;
};
struct FailedModel {
  std::string error;
  std::string id;
};
struct RemainingModel {
  std::string id;
  std::uint64_t missingBytes = 0;
  bool ok = false;
  bool selfHealable = false;
};
struct QuarantinedWal {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> mtimeMillis;
  std::string path;
  std::string txnId;
};
struct QuarantineReport {
  bool scanIncomplete = false;
  std::vector<QuarantinedWal> wals;
};
struct StorageReport {
  std::string modelsDir;
  nlohmann::json registeredVolumes = nlohmann::json::array();  // RegisteredVolume values
  std::optional<VolumeReport> volume;
};
struct Orphans {
  std::uint64_t bytes = 0;
  std::vector<OrphanBlob> blobs;
};
// A folder or file that ended work left in the models folder (path relative to it).
struct Leftover {
  std::string path;
  std::uint64_t size = 0;
};
// Files an ended install left that the sweeps keep on purpose, and why.
struct KeptLeftovers {
  std::string model;
  std::string reason;
  std::vector<Leftover> files;
};
// What `--orphans` reports: the orphan blobs (absent when their scan did not
// complete), the other leftovers, as member "leftovers", and what is kept,
// as member "kept".
struct OrphanReport {
  std::optional<Orphans> orphans;
  std::vector<Leftover> leftovers;
  std::vector<KeptLeftovers> kept;
};

nlohmann::json doctor_document(const std::vector<DoctorModel>& models,
                               const std::optional<OrphanReport>& orphans, const QuarantineReport& quarantine,
                               const StorageReport& storage);
// `removed`: what the repair's sweeps deleted, as member "removed".
nlohmann::json repair_document(const std::vector<FailedModel>& failed, const std::vector<HealedModel>& healed,
                               const std::optional<OrphanReport>& orphans, const QuarantineReport& quarantine,
                               const std::vector<RemainingModel>& remaining, const StorageReport& storage,
                               const std::vector<Leftover>& removed = {});
std::string doctor_missing_error(std::size_t models_missing_files);
std::string repair_incomplete_error(std::size_t still_missing, std::size_t failed);

// --- migrate and volume ------------------------------------------------------

struct MigrateResult {
  std::uint64_t already = 0;
  std::vector<FailedModel> failed;
  bool fsUnsupported = false;
  std::uint64_t migrated = 0;
  std::uint64_t partial = 0;
  std::uint64_t skipped = 0;
};
nlohmann::json migrate_document(const MigrateResult& result);
// Printed pretty.
nlohmann::json volume_list_document(const std::optional<std::string>& default_frontier,
                                    std::uint64_t generation, const std::vector<RootReport>& roots);
nlohmann::json volume_default_document(std::string_view default_frontier, std::string_view label);
nlohmann::json volume_remove_document(std::string_view nonce, bool removed);

// --- descriptors -------------------------------------------------------------

template <>
struct RecordTraits<ImportCandidate> {
  using R = ImportCandidate;
  static constexpr std::string_view expecting = "struct ImportCandidate";
  static constexpr auto members = std::tuple{
      member("alreadyImported", &R::alreadyImported),
      member("category", &R::category),
      member("displayName", &R::displayName),
      member("ggufPath", &R::ggufPath),
      member("ignored", &R::ignored),
      member("quant", &R::quant),
      member("rejectReason", &R::rejectReason),
      member("sizeBytes", &R::sizeBytes),
      member("source", &R::source),
      member("suggestedId", &R::suggestedId),
  };
};

template <>
struct RecordTraits<ImportAddResult> {
  using R = ImportAddResult;
  static constexpr std::string_view expecting = "struct ImportAddResult";
  static constexpr auto members = std::tuple{
      member("category", &R::category),
      member("hasMmproj", &R::hasMmproj),
      member("id", &R::id),
      member("mmprojName", &R::mmprojName),
      member("reclaimedSource", &R::reclaimedSource),
      member("sizeBytes", &R::sizeBytes),
      member("viewDir", &R::viewDir),
  };
};

template <>
struct RecordTraits<OfflineRoot> {
  static constexpr std::string_view expecting = "struct OfflineRoot";
  static constexpr auto members = std::tuple{
      member("label", &OfflineRoot::label),
      member("reason", &OfflineRoot::reason),
      member("root", &OfflineRoot::root),
  };
};

template <>
struct RecordTraits<PrecheckItem> {
  using R = PrecheckItem;
  static constexpr std::string_view expecting = "struct PrecheckItem";
  static constexpr auto members = std::tuple{
      member("advisory", &R::advisory), member("id", &R::id),
      member("message", &R::message),   member("ok", &R::ok),
      member("pending", &R::pending),
  };
};

template <>
struct RecordTraits<MissingBlob> {
  using R = MissingBlob;
  static constexpr std::string_view expecting = "struct MissingBlob";
  static constexpr auto members = std::tuple{
      member("inStore", &R::inStore),
      member("path", &R::path),
      member("sha256", &R::sha256),
      member("size", &R::size),
  };
};

template <>
struct RecordTraits<DoctorModel> {
  using R = DoctorModel;
  static constexpr std::string_view expecting = "struct DoctorModel";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("installed", &R::installed),
      member("missingBlobs", &R::missingBlobs),
      member("missingBytes", &R::missingBytes),
      member("ok", &R::ok),
      member("selfHealable", &R::selfHealable),
  };
};

template <>
struct RecordTraits<OrphanBlob> {
  static constexpr std::string_view expecting = "struct OrphanBlob";
  static constexpr auto members =
      std::tuple{member("digest", &OrphanBlob::digest), member("size", &OrphanBlob::size)};
};

template <>
struct RecordTraits<Leftover> {
  static constexpr std::string_view expecting = "struct Leftover";
  static constexpr auto members =
      std::tuple{member("path", &Leftover::path), member("size", &Leftover::size)};
};

template <>
struct RecordTraits<KeptLeftovers> {
  static constexpr std::string_view expecting = "struct KeptLeftovers";
  static constexpr auto members =
      std::tuple{member("files", &KeptLeftovers::files), member("model", &KeptLeftovers::model),
                 member("reason", &KeptLeftovers::reason)};
};

template <>
struct RecordTraits<HealedModel> {
  static constexpr std::string_view expecting = "struct HealedModel";
  static constexpr auto members =
      std::tuple{member("healedFiles", &HealedModel::healedFiles), member("id", &HealedModel::id)};
};

template <>
struct RecordTraits<FailedModel> {
  static constexpr std::string_view expecting = "struct FailedModel";
  static constexpr auto members =
      std::tuple{member("error", &FailedModel::error), member("id", &FailedModel::id)};
};

template <>
struct RecordTraits<RemainingModel> {
  using R = RemainingModel;
  static constexpr std::string_view expecting = "struct RemainingModel";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("missingBytes", &R::missingBytes),
      member("ok", &R::ok),
      member("selfHealable", &R::selfHealable),
  };
};

template <>
struct RecordTraits<QuarantinedWal> {
  using R = QuarantinedWal;
  static constexpr std::string_view expecting = "struct QuarantinedWal";
  static constexpr auto members = std::tuple{
      member("bytes", &R::bytes),
      member("mtimeMillis", &R::mtimeMillis),
      member("path", &R::path),
      member("txnId", &R::txnId),
  };
};

template <>
struct RecordTraits<QuarantineReport> {
  static constexpr std::string_view expecting = "struct QuarantineReport";
  static constexpr auto members = std::tuple{
      member("scanIncomplete", &QuarantineReport::scanIncomplete),
      member("wals", &QuarantineReport::wals),
  };
};

template <>
struct RecordTraits<MigrateResult> {
  using R = MigrateResult;
  static constexpr std::string_view expecting = "struct MigrateResult";
  static constexpr auto members = std::tuple{
      member("already", &R::already),
      member("failed", &R::failed),
      member("fsUnsupported", &R::fsUnsupported),
      member("migrated", &R::migrated),
      member("partial", &R::partial),
      member("skipped", &R::skipped),
  };
};

}  // namespace ardvex::records
