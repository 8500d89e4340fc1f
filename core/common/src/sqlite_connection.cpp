#include "ardvex/common/sqlite_connection.hpp"

#include <sqlite3.h>

#include <system_error>

#include "ardvex/common/sqlite_statement.hpp"

namespace ardvex::common {
namespace {

std::unexpected<Error<SqliteOpenErrc>> sqlite_fail(sqlite3* db) {
  return fail(SqliteOpenErrc::Sqlite, sqlite3_errmsg(db));
}

bool is_busy(sqlite3* db) {
  const int primary = sqlite3_extended_errcode(db) & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SqliteOpenResult<void> quick_check(sqlite3* db) {
  Statement check(db, "PRAGMA quick_check");
  const int step = check.ok() ? check.step() : sqlite3_errcode(db);
  if (step != SQLITE_ROW) {
    // A file another process holds is busy, not damaged.
    if (is_busy(db)) return sqlite_fail(db);
    return fail(SqliteOpenErrc::CheckFailed, sqlite3_errmsg(db));
  }
  const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  const std::string answer = first ? first : "";
  if (answer != "ok") return fail(SqliteOpenErrc::Damaged, answer);
  return {};
}

// Runs a pragma that may answer with a row (journal_mode does).
SqliteOpenResult<void> pragma(sqlite3* db, std::string_view sql) {
  Statement st(db, sql);
  if (!st.ok()) return sqlite_fail(db);
  const int step = st.step();
  if (step != SQLITE_ROW && step != SQLITE_DONE) return sqlite_fail(db);
  return {};
}

}  // namespace

void SqliteClose::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

SqliteOpenResult<SqliteConnection> open_shared_sqlite(const std::filesystem::path& path,
                                                      std::chrono::milliseconds busy_timeout) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) return fail(SqliteOpenErrc::Sqlite, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  // The time-out comes first so that the check and the mode changes wait for
  // another process's lock instead of failing at once.
  if (sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count())) != SQLITE_OK) return sqlite_fail(raw);
  if (existed) {
    if (auto checked = quick_check(raw); !checked) return std::unexpected(checked.error());
  }
  for (std::string_view sql :
       {"PRAGMA foreign_keys=ON", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
    if (auto set = pragma(raw, sql); !set) return std::unexpected(set.error());
  }
  return db;
}

}  // namespace ardvex::common
