// A connection to `ardvex.sqlite`, the database file that several stores and
// several processes share. Every store opens its own connection for one
// operation and drops it afterwards. Opening waits for a busy file up to the
// store's time-out, checks a file that existed before (a damaged file is
// refused and left as it is, a file created by this open is not checked), and
// sets the same connection modes everywhere: foreign keys on, WAL journal,
// synchronous NORMAL. Creating tables is the store's own business.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ardvex/common/result.hpp"

struct sqlite3;

namespace ardvex::common {

struct SqliteClose {
  void operator()(sqlite3* db) const;
};
// Closed when dropped.
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;

enum class SqliteOpenErrc {
  Sqlite,       // cannot open, busy beyond the time-out, a mode cannot be set
  Damaged,      // the integrity check of an existing file did not answer "ok"
  CheckFailed,  // the integrity check itself failed (not because the file was busy)
};

template <class T>
using SqliteOpenResult = Result<T, SqliteOpenErrc>;

// The context text of an error is SQLite's own message (the check's answer
// for Damaged).
SqliteOpenResult<SqliteConnection> open_shared_sqlite(const std::filesystem::path& path,
                                                      std::chrono::milliseconds busy_timeout);

}  // namespace ardvex::common
