// One connection to the shared database `ardvex.sqlite`, which the
// knowledge base and the history store use at once from several processes.
// Every connection is set up the same way so that they cooperate: a busy
// time-out of 10 s, an integrity check of a file that existed before the
// open, foreign keys on, WAL journal and synchronous NORMAL. The connection
// is used by one thread and closed when dropped.
#pragma once

#include <filesystem>
#include <string>

#include "ardvex/common/result.hpp"

struct sqlite3;

namespace ardvex::common {

enum class SqliteOpenErrc {
  Sqlite,   // context: SQLite's text
  Corrupt,  // the integrity check refused the file; context: the file's path
};

inline constexpr int kSharedDbBusyTimeoutMs = 10'000;

class SqliteConnection {
 public:
  SqliteConnection() = default;
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  SqliteConnection(SqliteConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Opens (creating when missing) the database at `path` with the settings
// above. A file that existed is checked with PRAGMA quick_check; anything but
// "ok", or a file that is not a database at all, is Corrupt and the file is
// left untouched. A check that only found the file busy is Sqlite.
Result<SqliteConnection, SqliteOpenErrc> open_shared_database(const std::filesystem::path& path);

// Runs one or more statements without results; the error is SQLite's text.
Result<void, SqliteOpenErrc> exec_sql(sqlite3* db, const std::string& sql);

}  // namespace ardvex::common
