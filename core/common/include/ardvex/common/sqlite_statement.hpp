// A prepared SQLite statement, finalised when dropped, with small binding
// and stepping helpers. Header-only: users link SQLite themselves.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::common {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return stmt_; }
  std::string error() const { return sqlite3_errmsg(db_); }

  bool bind_text(int index, std::string_view text) {
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  bool bind_int64(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK; }
  bool bind_null(int index) { return sqlite3_bind_null(stmt_, index) == SQLITE_OK; }
  // NULL when absent.
  bool bind_optional_text(int index, const std::optional<std::string>& text) {
    return text ? bind_text(index, std::string_view(*text)) : bind_null(index);
  }
  bool bind_optional_int64(int index, std::optional<int64_t> value) {
    return value ? bind_int64(index, *value) : bind_null(index);
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }
  // Ready to run again with new bindings (a statement prepared once per loop).
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  sqlite3_int64 column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  // The column as text; empty for NULL. Valid until the next step or reset.
  std::string_view column_text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string_view();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

}  // namespace ardvex::common
