// Small pieces shared by the store's files: the Db error of a connection,
// one-shot statements and the write transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ardvex/common/sqlite_statement.hpp"
#include "ardvex/kb/kb_error.hpp"

namespace ardvex::kb::detail {

using common::Statement;

inline std::unexpected<KbError> db_fail(sqlite3* db) {
  return std::unexpected(kb_db_error(sqlite3_errmsg(db)));
}

KbResult<void> exec(sqlite3* db, std::string_view sql);

// Runs a statement bound to (kb_id[, second]) that yields one integer column
// per row; NULL rows give nothing.
KbResult<std::vector<int64_t>> query_ints(sqlite3* db, std::string_view sql, int64_t kb_id,
                                          std::optional<std::string_view> text = std::nullopt);
// The first row's first column as an integer; NULL or no row gives nothing.
KbResult<std::optional<int64_t>> query_int(sqlite3* db, std::string_view sql, int64_t kb_id);
// Runs a writing statement bound to (kb_id, second text or integer).
KbResult<int> run_with_id(sqlite3* db, std::string_view sql, int64_t kb_id);

// A write transaction begun with BEGIN IMMEDIATE, so the write lock is taken
// (or waited for) before anything is read: the history store writes the same
// file, and a deferred transaction that reads first could not upgrade to a
// writer without failing as busy. Rolled back unless committed.
class WriteTransaction {
 public:
  static KbResult<WriteTransaction> begin(sqlite3* db);
  WriteTransaction(WriteTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction();
  // A failed COMMIT is rolled back before its error is returned.
  KbResult<void> commit();

 private:
  explicit WriteTransaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace ardvex::kb::detail
