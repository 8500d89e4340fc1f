#include <fmt/format.h>

#include "ardvex/common/utf8.hpp"
#include "ardvex/kb/store.hpp"
#include "sql_util.hpp"

namespace ardvex::kb {
namespace fs = std::filesystem;
using detail::db_fail;
using detail::Statement;

namespace {

constexpr std::string_view kStatusTexts[] = {"pending", "indexing", "ready", "failed"};

// Absolute against the current folder, `.`/`..` and doubled separators
// folded, links left as they are.
KbResult<fs::path> absolute_normal(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  if (ec) return std::unexpected(kb_io_error(folder, ec));
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

KbResult<KbEntry> read_entry(Statement& st) {
  KbEntry e;
  e.id = st.column_int64(0);
  e.folder = std::string(st.column_text(1));
  const std::string_view status = st.column_text(2);
  auto parsed = parse_kb_status(status);
  if (!parsed) {
    return std::unexpected(
        kb_data_corrupt_error(fmt::format("kb_registry.status 字段非法: {}（id={}）", status, e.id)));
  }
  e.status = *parsed;
  e.chunk_count = st.column_int64(3);
  e.embed_model = std::string(st.column_text(4));
  return e;
}

}  // namespace

std::string_view kb_status_text(KbStatus status) {
  return kStatusTexts[static_cast<int>(status)];
}

std::optional<KbStatus> parse_kb_status(std::string_view text) {
  for (int i = 0; i < 4; ++i) {
    if (kStatusTexts[i] == text) return static_cast<KbStatus>(i);
  }
  return std::nullopt;
}

KbResult<int64_t> register_kb_folder(KbStore& store, const fs::path& folder, std::string_view embed_model) {
  auto abs = absolute_normal(folder);
  if (!abs) return std::unexpected(abs.error());
  std::error_code ec;
  if (!fs::is_directory(*abs, ec)) return std::unexpected(kb_not_a_dir_error(*abs));
  const std::string& text = abs->native();
  if (!is_valid_utf8(text)) return std::unexpected(kb_non_utf8_path_error(*abs));
  sqlite3* db = store.db();
  {
    Statement ins(db,
                  "INSERT INTO kb_registry(folder, status, embed_model) VALUES(?1, ?2, ?3) "
                  "ON CONFLICT(folder) DO NOTHING");
    if (!ins.ok() || !ins.bind_text(1, text) || !ins.bind_text(2, kb_status_text(KbStatus::Pending)) ||
        !ins.bind_text(3, embed_model.empty() ? kDefaultEmbedModel : embed_model) || ins.step() != SQLITE_DONE) {
      return db_fail(db);
    }
  }
  Statement sel(db, "SELECT id FROM kb_registry WHERE folder=?1");
  if (!sel.ok() || !sel.bind_text(1, text) || sel.step() != SQLITE_ROW) return db_fail(db);
  return sel.column_int64(0);
}

KbResult<KbEntry> get_kb_entry(KbStore& store, int64_t kb_id) {
  sqlite3* db = store.db();
  Statement st(db, "SELECT id, folder, status, chunk_count, embed_model FROM kb_registry WHERE id=?1");
  if (!st.ok() || !st.bind_int64(1, kb_id)) return db_fail(db);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::unexpected(kb_not_found_error(kb_id));
  if (rc != SQLITE_ROW) return db_fail(db);
  return read_entry(st);
}

KbResult<std::vector<KbEntry>> list_kb_entries(KbStore& store) {
  sqlite3* db = store.db();
  Statement st(db, "SELECT id, folder, status, chunk_count, embed_model FROM kb_registry ORDER BY id");
  if (!st.ok()) return db_fail(db);
  std::vector<KbEntry> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    auto e = read_entry(st);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  if (rc != SQLITE_DONE) return db_fail(db);
  return out;
}

KbResult<void> set_kb_status(KbStore& store, int64_t kb_id, KbStatus status) {
  sqlite3* db = store.db();
  Statement st(db, "UPDATE kb_registry SET status=?2 WHERE id=?1");
  if (!st.ok() || !st.bind_int64(1, kb_id) || !st.bind_text(2, kb_status_text(status)) ||
      st.step() != SQLITE_DONE) {
    return db_fail(db);
  }
  return {};
}

KbResult<int64_t> refresh_kb_chunk_count(KbStore& store, int64_t kb_id) {
  auto count = count_kb_chunks(store, kb_id);
  if (!count) return count;
  sqlite3* db = store.db();
  Statement st(db, "UPDATE kb_registry SET chunk_count=?2 WHERE id=?1");
  if (!st.ok() || !st.bind_int64(1, kb_id) || !st.bind_int64(2, *count) || st.step() != SQLITE_DONE) {
    return db_fail(db);
  }
  return *count;
}

KbResult<bool> delete_kb_rows(KbStore& store, int64_t kb_id) {
  sqlite3* db = store.db();
  auto tx = detail::WriteTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = detail::run_with_id(db, "DELETE FROM kb_fts WHERE kb_id=?1", kb_id); !r) {
    return std::unexpected(r.error());
  }
  auto deleted = detail::run_with_id(db, "DELETE FROM kb_registry WHERE id=?1", kb_id);
  if (!deleted) return std::unexpected(deleted.error());
  if (*deleted == 0) return false;  // the transaction rolls back
  if (auto r = detail::exec(db, "INSERT INTO kb_fts(kb_fts) VALUES('optimize')"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return true;
}

KbResult<int64_t> pragma_int(sqlite3* db, const char* sql) {
  Statement st(db, sql);
  if (!st.ok() || st.step() != SQLITE_ROW) return db_fail(db);
  return st.column_int64(0);
}

KbResult<bool> reclaim_free_pages(KbStore& store) {
  sqlite3* db = store.db();
  auto pages = pragma_int(db, "PRAGMA page_count");
  if (!pages) return std::unexpected(pages.error());
  auto free_pages = pragma_int(db, "PRAGMA freelist_count");
  if (!free_pages) return std::unexpected(free_pages.error());
  if (*free_pages == 0 || *free_pages * 4 < *pages) return false;
  if (auto r = detail::exec(db, "VACUUM"); !r) return std::unexpected(r.error());
  // In WAL mode the file shrinks when the rewritten pages are checkpointed.
  if (auto r = detail::exec(db, "PRAGMA wal_checkpoint(TRUNCATE)"); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace ardvex::kb
