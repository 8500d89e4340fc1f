// Recovery of interrupted moves between store roots. A move that had not
// committed is rolled back on its destination, a committed one is rolled
// forward by removing the source copy; damaged records go to quarantine and
// newer-schema records stay untouched. A copy is removed only when it is
// provably the move's own (the same sorted digest list) or has no manifest;
// another install of the model stays. Every lock is taken with one try, so
// a busy or just-written record simply waits for a later run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/relocation_records.hpp"

namespace ardvex::models {

// The store path of an online or read-only root with that code.
using RootFinder = std::function<std::optional<std::filesystem::path>(std::string_view code)>;

StoreResult<RecoverySummary> recover_relocations();
StoreResult<RecoverySummary> recover_relocations_in(const std::filesystem::path& data_root,
                                                    const RootFinder& find_root);
// The gate before anything new is ingested: fails while a move is unconverged
// or a newer engine's record is present.
StoreResult<void> recover_relocations_and_report();
StoreResult<void> report_recovery_gate(const RecoverySummary& summary);

enum class CleanOutcome : std::uint8_t { Cleaned, Foreign, Busy };
enum class StagingRollback : std::uint8_t { Done, Busy };

StoreResult<StagingRollback> rollback_staging_only(const std::filesystem::path& root,
                                                   std::string_view model_id, std::string_view txn_id);
StoreResult<CleanOutcome> clean_model_from_root(const std::filesystem::path& root, std::string_view model_id,
                                                std::span<const std::string> src_digests);
// Sorted, de-duplicated layer digests; nothing when the root has no manifest.
StoreResult<std::optional<std::vector<std::string>>> read_manifest_digests(const std::filesystem::path& root,
                                                                           std::string_view model_id);

}  // namespace ardvex::models
