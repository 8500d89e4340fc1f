#include "sql_util.hpp"

#include <string>

namespace ardvex::kb::detail {

KbResult<void> exec(sqlite3* db, std::string_view sql) {
  char* err = nullptr;
  const std::string owned(sql);
  if (sqlite3_exec(db, owned.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return std::unexpected(kb_db_error(text));
  }
  return {};
}

KbResult<std::vector<int64_t>> query_ints(sqlite3* db, std::string_view sql, int64_t kb_id,
                                          std::optional<std::string_view> text) {
  Statement st(db, sql);
  if (!st.ok() || !st.bind_int64(1, kb_id) || (text && !st.bind_text(2, *text))) return db_fail(db);
  std::vector<int64_t> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    if (sqlite3_column_type(st.get(), 0) != SQLITE_NULL) out.push_back(st.column_int64(0));
  }
  if (rc != SQLITE_DONE) return db_fail(db);
  return out;
}

KbResult<std::optional<int64_t>> query_int(sqlite3* db, std::string_view sql, int64_t kb_id) {
  Statement st(db, sql);
  if (!st.ok() || !st.bind_int64(1, kb_id)) return db_fail(db);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<int64_t>{};
  if (rc != SQLITE_ROW) return db_fail(db);
  if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return std::optional<int64_t>{};
  return std::optional<int64_t>{st.column_int64(0)};
}

KbResult<int> run_with_id(sqlite3* db, std::string_view sql, int64_t kb_id) {
  Statement st(db, sql);
  if (!st.ok() || !st.bind_int64(1, kb_id)) return db_fail(db);
  if (st.step() != SQLITE_DONE) return db_fail(db);
  return sqlite3_changes(db);
}

KbResult<WriteTransaction> WriteTransaction::begin(sqlite3* db) {
  if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return WriteTransaction(db);
}

WriteTransaction::~WriteTransaction() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

KbResult<void> WriteTransaction::commit() {
  sqlite3* db = db_;
  db_ = nullptr;
  if (auto r = exec(db, "COMMIT"); !r) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return r;
  }
  return {};
}

}  // namespace ardvex::kb::detail
