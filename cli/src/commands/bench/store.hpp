// The benchmark records on disk: one file per run in the data root's
// "bench" folder, named by the record id (start millisecond and the model id
// made file-safe). Records are written once and never rewritten, so the
// store takes no lock; a name is claimed by exclusive creation, and a run
// that starts in the same millisecond as another of the same model gets the
// next free suffix instead of replacing that record.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/bench_records.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::bench {

using BenchEntry = records::StoredBenchRecord;

std::filesystem::path bench_dir();
// "<startedAtMs>-<model id with every other character than ASCII letters,
// digits, '.', '_' and '-' turned into one '-'>".
std::string bench_record_id(const records::BenchRecord& record);
// The text itself, then without a ".json" ending when it has one.
std::vector<std::string> bench_id_candidates(std::string_view text);

struct SavedRecord {
  std::string id;
  std::filesystem::path path;
};
CommandResult<SavedRecord> save_bench_record(const records::BenchRecord& record);

CommandResult<BenchEntry> read_bench_record_file(const std::filesystem::path& path);
// Newest first; unreadable entries and bad records are skipped with a
// warning on `warn`.
CommandResult<std::vector<BenchEntry>> list_bench_records(const std::function<void(std::string_view)>& warn);
CommandResult<std::vector<BenchEntry>> list_bench_records();
CommandResult<BenchEntry> find_bench_record(std::string_view text);

}  // namespace ardvex::cli::bench
