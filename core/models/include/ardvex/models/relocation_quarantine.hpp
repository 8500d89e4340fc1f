// Damaged relocation records moved aside into <data root>/migrations/quarantine
// and kept there: once quarantined a record no longer blocks loads or the
// recovery gate. The move links the record under a free name and only then
// unlinks the original, so it is never lost; nothing here deletes a
// quarantined file. The listing never follows a link out of the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/relocation_records.hpp"

namespace ardvex::models {

struct QuarantinedWal {
  std::string txn_id;  // the file name up to its first "."
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> mtime_millis;
};

struct QuarantineListing {
  std::vector<QuarantinedWal> entries;
  bool incomplete = false;
};

std::filesystem::path quarantine_dir(const std::filesystem::path& data_root);
StoreResult<void> quarantine_wal(const std::filesystem::path& data_root, std::string_view txn_id);
// The recovery step for one Bad entry: adds to quarantined, pending or busy,
// or to nothing when the record vanished meanwhile.
void quarantine_bad_entry(const std::filesystem::path& data_root, std::string_view txn_id,
                          const BadWalReason& reason, RecoverySummary& summary);
StoreResult<QuarantineListing> list_quarantine(const std::filesystem::path& data_root);

}  // namespace ardvex::models
