#include "ardvex/models/store_records.hpp"

#include <limits>
#include <unordered_set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/records/record_io.hpp"
#include "json_records.hpp"

namespace ardvex::records {

template <>
struct RecordTraits<models::Reservation> {
  using R = models::Reservation;
  static constexpr std::string_view expecting = "struct Reservation";
  static constexpr auto members = std::tuple{
      member("schema", &R::schema),     member("job_id", &R::job_id), member("root_code", &R::root_code),
      member("model_id", &R::model_id), member("bytes", &R::bytes),   member("owner_pid", &R::owner_pid),
  };
};

template <>
struct RecordTraits<models::Ledger> {
  static constexpr std::string_view expecting = "struct Ledger";
  static constexpr auto members = std::tuple{member("reservations", &models::Ledger::reservations)};
};

template <>
struct EnumTraits<models::MigrationState> {
  using E = models::MigrationState;
  static constexpr std::array<std::pair<E, std::string_view>, 5> spellings{
      {{E::prepared, "prepared"},
       {E::ingesting, "ingesting"},
       {E::target_durable, "target_durable"},
       {E::committed, "committed"},
       {E::source_cleanup, "source_cleanup"}}};
};

template <>
struct RecordTraits<models::WalHeader> {
  static constexpr std::string_view expecting = "struct WalHeader";
  static constexpr auto members = std::tuple{member("schema", &models::WalHeader::schema)};
};

template <>
struct RecordTraits<models::MigrationRecord> {
  using R = models::MigrationRecord;
  static constexpr std::string_view expecting = "struct MigrationRecord";
  static constexpr auto members = std::tuple{
      member("schema", &R::schema),     member("txn_id", &R::txn_id),
      member("model_id", &R::model_id), member("src_root", &R::src_root),
      member("dst_root", &R::dst_root), member("src_digests", &R::src_digests),
      member("state", &R::state),       member("owner_pid", &R::owner_pid),
  };
};

template <>
struct RecordTraits<models::BackendManifest> {
  using R = models::BackendManifest;
  static constexpr std::string_view expecting = "struct BackendManifest";
  static constexpr auto members = std::tuple{
      member("schema", &R::schema),
      member("engine_version", &R::engine_version),
      member("llama_version", &R::llama_version, kDefaulted),
      member("files_base", &R::files_base, kDefaulted),
      member("variant", &R::variant),
      member("files", &R::files),
  };
};

}  // namespace ardvex::records

namespace ardvex::models {
namespace fs = std::filesystem;

std::string_view migration_state_name(MigrationState state) {
  for (const auto& [value, spelling] : records::EnumTraits<MigrationState>::spellings) {
    if (value == state) return spelling;
  }
  return {};
}

records::RecordResult<Ledger> parse_ledger(std::string_view text) {
  return records::parse_record_text<Ledger>(text);
}
records::RecordResult<WalHeader> parse_wal_header(std::string_view text) {
  return records::parse_record_text<WalHeader>(text);
}
records::RecordResult<MigrationRecord> parse_migration_record(std::string_view text) {
  return records::parse_record_text<MigrationRecord>(text);
}
records::RecordResult<BackendManifest> parse_backend_manifest(std::string_view text) {
  return records::parse_record_text<BackendManifest>(text);
}
std::string ledger_to_json(const Ledger& ledger) {
  return records::write_record_pretty(ledger);
}
std::string migration_record_to_json(const MigrationRecord& record) {
  return records::write_record_pretty(record);
}
std::string backend_manifest_to_json(const BackendManifest& manifest) {
  return records::write_record_pretty(manifest);
}

Ledger read_reservation_ledger(const fs::path& data_root) {
  const auto text = read_record_file(data_root / kLedgerFileName);
  if (!text) return {};
  auto ledger = parse_ledger(*text);
  if (!ledger) return {};
  return std::move(*ledger);
}

IoResult<void> write_reservation_ledger(const fs::path& data_root, const Ledger& ledger) {
  auto written = atomic_write_file(data_root / kLedgerFileName, ledger_to_json(ledger));
  if (!written) {
    return std::unexpected(IoError{std::make_error_code(std::errc::io_error),
                                   std::string(kLedgerWriteContext) + ": " + written.error().context});
  }
  return {};
}

LockResult<FileLock> lock_reservation_ledger(const fs::path& data_root) {
  return acquire_exclusive_file_lock(data_root / kLedgerLockFileName, kLedgerBusyText);
}

std::uint64_t reserved_bytes_on_root(std::span<const Reservation> reservations, std::string_view root_code) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t sum = 0;
  for (const Reservation& r : reservations) {
    if (r.root_code != root_code) continue;
    sum = r.bytes > kMax - sum ? kMax : sum + r.bytes;
  }
  return sum;
}

bool reservation_is_live(const Reservation& reservation,
                         const std::map<std::string, fs::path>& roots_by_code) {
  const auto root = roots_by_code.find(reservation.root_code);
  if (root == roots_by_code.end()) return true;
  const auto stem = model_id_to_file_stem(reservation.model_id);
  if (!stem) return true;  // cannot be tested, so it is kept
  const fs::path lock_path = store_locks_dir(root->second) / ("store-model-" + *stem + ".lock");
  std::error_code ec;
  const bool exists = fs::exists(lock_path, ec);
  if (ec) return true;
  if (!exists) return false;
  auto file = platform::open_or_create_rw(lock_path);
  if (!file) return true;
  const auto attempt = platform::try_lock_whole_file(*file, /*shared=*/false);
  // Acquired: nobody works on the model; closing the handle releases the lock at once.
  return attempt.attempt != platform::LockAttempt::Acquired;
}

void release_job_reservations(const fs::path& data_root, std::string_view job_id) {
  auto lock = lock_reservation_ledger(data_root);
  if (!lock) return;
  Ledger ledger = read_reservation_ledger(data_root);
  const auto before = ledger.reservations.size();
  std::erase_if(ledger.reservations, [&](const Reservation& r) { return r.job_id == job_id; });
  if (ledger.reservations.size() != before) (void)write_reservation_ledger(data_root, ledger);
}

std::uint64_t download_bytes_needed(std::span<const ExpectedBlob> blobs, const fs::path& root) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::unordered_set<std::string> counted;
  std::uint64_t sum = 0;
  for (const ExpectedBlob& blob : blobs) {
    std::string digest = ascii_lower(blob.sha256);
    if (!counted.insert(digest).second) continue;
    if (store_path_exists(root, digest)) continue;
    sum = blob.size > kMax - sum ? kMax : sum + blob.size;
  }
  return sum;
}

}  // namespace ardvex::models
