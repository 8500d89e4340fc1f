// The history store: three tables (`history_session`, `history_message`,
// `history_artifact`) in `ardvex.sqlite` of the active profile, and the
// `artifacts` folder beside it. A caller opens a handle, performs one
// operation and drops it; a handle is never shared between threads.
//
// Invariants: an append is one immediate transaction that takes the write
// lock before it reads the next sequence number, so concurrent writers in
// other processes are serialised and a failed append leaves the tables as
// they were; a unique index refuses two messages with one sequence number in
// a session. Files are staged before the transaction and are never deleted
// by the store. A damaged database file is refused, never repaired.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/sqlite_connection.hpp"
#include "ardvex/history/records.hpp"

namespace ardvex::history {

// The largest input file that is copied rather than referenced (256 MiB).
inline constexpr uint64_t kMaxCopyBytes = 268'435'456;

struct HistoryStore {
  std::filesystem::path root_dir;  // the folder of the database file
  common::SqliteConnection db;
  uint64_t max_copy_bytes = kMaxCopyBytes;
  bool copy_input = false;  // copy input files into `artifacts` instead of referencing them
};

// The active profile's database; the copy setting from its configuration.
HistoryResult<HistoryStore> open_history_store();
// The same on a given database file with a given copy setting.
HistoryResult<HistoryStore> open_history_store_at(const std::filesystem::path& db_path, bool copy_input);

// The id of the session that received the run.
HistoryResult<int64_t> append_history_run(HistoryStore& store, const HistoryRunInput& run);
HistoryResult<HistorySessionDetail> get_history_session(HistoryStore& store, int64_t id);
// Most recently updated first; a negative limit or offset counts as 0.
HistoryResult<std::vector<HistorySessionSummary>> list_history_sessions(
    HistoryStore& store, const std::optional<std::string>& kind, int64_t limit, int64_t offset);
// False when no session had that id. Copied files stay in place.
HistoryResult<bool> delete_history_session(HistoryStore& store, int64_t id);

}  // namespace ardvex::history
