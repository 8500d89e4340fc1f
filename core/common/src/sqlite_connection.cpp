#include "ardvex/common/sqlite_connection.hpp"

#include <sqlite3.h>

#include <system_error>

#include "ardvex/common/sqlite_statement.hpp"

namespace ardvex::common {
namespace fs = std::filesystem;

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

SqliteConnection::~SqliteConnection() {
  sqlite3_close_v2(db_);
}

Result<void, SqliteOpenErrc> exec_sql(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail(SqliteOpenErrc::Sqlite, std::move(text));
  }
  return {};
}

namespace {

bool is_damage_code(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// "ok", or why the file is refused. Busy and other run-time failures stay
// Sqlite so that a file another process holds is never called damaged.
Result<void, SqliteOpenErrc> quick_check(sqlite3* db, const fs::path& path) {
  Statement check(db, "PRAGMA quick_check");
  const int rc = check.ok() ? check.step() : sqlite3_extended_errcode(db);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (text && std::string_view(text) == "ok") return {};
    return fail(SqliteOpenErrc::Corrupt, path.string());
  }
  if (is_damage_code(sqlite3_extended_errcode(db))) return fail(SqliteOpenErrc::Corrupt, path.string());
  return fail(SqliteOpenErrc::Sqlite, sqlite3_errmsg(db));
}

}  // namespace

Result<SqliteConnection, SqliteOpenErrc> open_shared_database(const fs::path& path) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteConnection conn(raw);  // closes on every early return
  if (rc != SQLITE_OK) return fail(SqliteOpenErrc::Sqlite, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3* db = conn.get();
  // The time-out comes before the check so that a file another process is
  // writing is waited for rather than reported.
  if (sqlite3_busy_timeout(db, kSharedDbBusyTimeoutMs) != SQLITE_OK) {
    return fail(SqliteOpenErrc::Sqlite, sqlite3_errmsg(db));
  }
  if (existed) {
    if (auto r = quick_check(db, path); !r) return std::unexpected(r.error());
  }
  if (auto r = exec_sql(db, "PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  {
    Statement wal(db, "PRAGMA journal_mode = WAL");
    const int step = wal.ok() ? wal.step() : SQLITE_ERROR;
    if (step != SQLITE_ROW && step != SQLITE_DONE) return fail(SqliteOpenErrc::Sqlite, sqlite3_errmsg(db));
  }
  if (auto r = exec_sql(db, "PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());
  return conn;
}

}  // namespace ardvex::common
