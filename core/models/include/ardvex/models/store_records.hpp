// Records the store keeps beside its models: the reservation ledger
// ("reservations.json" in the data root, guarded by "reservations.json.lock"),
// the relocation records, and the manifest of a GPU
// backend package. Readers take whole documents only (no null for any key,
// unknown keys skipped); writers produce pretty JSON without a final newline.
// read_reservation_ledger counts an unreadable ledger as empty (releases
// only remove entries); a booking reads it strictly (space_reservations.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/result.hpp"
#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/store_files.hpp"
#include "ardvex/records/read_error.hpp"

namespace ardvex::models {

struct Reservation {
  std::uint32_t schema = 1;
  std::string job_id;
  std::string root_code;
  std::string model_id;
  std::uint64_t bytes = 0;
  std::uint32_t owner_pid = 0;
  bool operator==(const Reservation&) const = default;
};

struct Ledger {
  std::vector<Reservation> reservations;
  bool operator==(const Ledger&) const = default;
};

enum class MigrationState : std::uint8_t { prepared, ingesting, target_durable, committed, source_cleanup };
std::string_view migration_state_name(MigrationState state);

inline constexpr std::uint32_t kMigrationRecordSchema = 3;

struct WalHeader {
  std::uint32_t schema = 0;
};

struct MigrationRecord {
  std::uint32_t schema = kMigrationRecordSchema;
  std::string txn_id;
  std::string model_id;
  std::string src_root;
  std::string dst_root;
  std::vector<std::string> src_digests;
  MigrationState state = MigrationState::prepared;
  std::uint32_t owner_pid = 0;
  bool operator==(const MigrationRecord&) const = default;
};

struct BackendManifest {
  std::uint32_t schema = 1;
  std::string engine_version;
  std::string llama_version;
  std::string files_base;
  std::string variant;
  std::vector<ExpectedBlob> files;
  bool operator==(const BackendManifest&) const = default;
};

// Parsers of whole documents; the error is the JSON reader's text with its position.
records::RecordResult<Ledger> parse_ledger(std::string_view text);
records::RecordResult<WalHeader> parse_wal_header(std::string_view text);
records::RecordResult<MigrationRecord> parse_migration_record(std::string_view text);
records::RecordResult<BackendManifest> parse_backend_manifest(std::string_view text);
std::string ledger_to_json(const Ledger& ledger);
std::string backend_manifest_to_json(const BackendManifest& manifest);
std::string migration_record_to_json(const MigrationRecord& record);

inline constexpr std::string_view kLedgerFileName = "reservations.json";
inline constexpr std::string_view kLedgerLockFileName = "reservations.json.lock";
inline constexpr std::string_view kLedgerBusyText = "空间预留账本正被另一进程占用，请稍后重试";
inline constexpr std::string_view kLedgerWriteContext = "写预留账本失败";

// The ledger of <data_root>/reservations.json; empty when unreadable or unparsable.
Ledger read_reservation_ledger(const std::filesystem::path& data_root);
IoResult<void> write_reservation_ledger(const std::filesystem::path& data_root, const Ledger& ledger);
LockResult<FileLock> lock_reservation_ledger(const std::filesystem::path& data_root);

// Sum of the bytes booked on the root code (exact match), saturating.
std::uint64_t reserved_bytes_on_root(std::span<const Reservation> reservations, std::string_view root_code);
// Kept while its root is unknown, or while its model lock is held or cannot be tested.
bool reservation_is_live(const Reservation& reservation,
                         const std::map<std::string, std::filesystem::path>& roots_by_code);
// Drops the job's bookings under the ledger lock; every failure is ignored.
void release_job_reservations(const std::filesystem::path& data_root, std::string_view job_id);
// Bytes still to fetch onto the root: each distinct (lower-cased) digest once,
// and nothing for content the root already holds.
std::uint64_t download_bytes_needed(std::span<const ExpectedBlob> blobs, const std::filesystem::path& root);

}  // namespace ardvex::models
