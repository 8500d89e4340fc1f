// The write-ahead records of moves between store roots, one JSON file per
// transaction under <data root>/migrations/<txn_id>.json. The mover writes
// a record before it touches the destination and advances its state as the
// move goes on; recovery reads them to finish or undo an interrupted move.
// A record this build cannot use (damaged, older schema, body naming another
// transaction) is listed as Bad, one of a newer schema as Future and is never
// touched. Only I/O failures end a listing, so nobody acts on a partial view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_records.hpp"

namespace ardvex::models {

struct BadWalReason {
  enum class Kind : std::uint8_t { Parse, OldSchema };
  Kind kind = Kind::Parse;
  std::string text;          // Parse
  std::uint32_t schema = 0;  // OldSchema
  std::string display() const;
};

struct WalEntry {
  enum class Kind : std::uint8_t { Record, Bad, Future };
  Kind kind = Kind::Record;
  std::string txn_id;  // the file name's stem
  MigrationRecord record;
  BadWalReason reason;
  std::uint32_t schema = 0;  // Future
};

// What one recovery run did with the records it found.
struct RecoverySummary {
  std::uint64_t rolled_back = 0;
  std::uint64_t rolled_forward = 0;
  std::uint64_t pending = 0;
  std::uint64_t busy = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t future_schema = 0;
  bool operator==(const RecoverySummary&) const = default;
};

inline constexpr std::string_view kTxnMismatchText = "body txn_id 与文件名不符";
inline constexpr std::int64_t kWalFreshMillis = 300'000;

std::filesystem::path migrations_dir(const std::filesystem::path& data_root);
std::filesystem::path wal_path(const std::filesystem::path& data_root, std::string_view txn_id);

StoreResult<std::vector<WalEntry>> list_wal_entries(const std::filesystem::path& data_root);
StoreResult<void> remove_wal(const std::filesystem::path& data_root, std::string_view txn_id);
// Fresh when modified at most 5 minutes ago, in the future, or unreadable.
bool wal_is_fresh(const std::filesystem::path& data_root, std::string_view txn_id);
// Fails towards true: any record that cannot be ruled out blocks the model.
bool is_model_relocating(const std::filesystem::path& data_root, std::string_view model_id);

// The writer side: the record is replaced whole, flushed, then the folder.
StoreResult<void> write_wal(const std::filesystem::path& data_root, const MigrationRecord& record);

}  // namespace ardvex::models
