#include <cstdio>
#include <cstdlib>

#include "ardvex/common/utf8.hpp"
#include "ardvex/kb/store.hpp"
#include "sql_util.hpp"

namespace ardvex::kb {
namespace fs = std::filesystem;
using detail::db_fail;
using detail::Statement;

namespace {

constexpr std::string_view kFileSlots = "SELECT slot_id FROM kb_chunk WHERE kb_id=?1 AND path=?2";
constexpr std::string_view kDeleteFtsSlot = "DELETE FROM kb_fts WHERE kb_id=?1 AND slot_id=?2";
constexpr std::string_view kInsertFts = "INSERT INTO kb_fts(kb_id, slot_id, text) VALUES(?1, ?2, ?3)";

KbResult<std::string_view> utf8_path(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return std::unexpected(kb_non_utf8_path_error(path));
  return std::string_view(path.native());
}

KbResult<void> run_id_text(sqlite3* db, std::string_view sql, int64_t kb_id, std::string_view text) {
  Statement st(db, sql);
  if (!st.ok() || !st.bind_int64(1, kb_id) || !st.bind_text(2, text) || st.step() != SQLITE_DONE) {
    return db_fail(db);
  }
  return {};
}

KbResult<void> delete_fts_slots(sqlite3* db, int64_t kb_id, const std::vector<int64_t>& slots) {
  Statement st(db, kDeleteFtsSlot);
  if (!st.ok()) return db_fail(db);
  for (int64_t slot : slots) {
    st.reset();
    if (!st.bind_int64(1, kb_id) || !st.bind_int64(2, slot) || st.step() != SQLITE_DONE) return db_fail(db);
  }
  return {};
}

}  // namespace

KbResult<std::map<std::string, KbFileStamp>> list_kb_files(KbStore& store, int64_t kb_id) {
  sqlite3* db = store.db();
  Statement st(db, "SELECT path, mtime, size FROM kb_file WHERE kb_id=?1");
  if (!st.ok() || !st.bind_int64(1, kb_id)) return db_fail(db);
  std::map<std::string, KbFileStamp> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    out[std::string(st.column_text(0))] = KbFileStamp{st.column_int64(1), st.column_int64(2)};
  }
  if (rc != SQLITE_DONE) return db_fail(db);
  return out;
}

KbResult<int64_t> max_kb_slot(KbStore& store, int64_t kb_id) {
  auto max = detail::query_int(store.db(), "SELECT MAX(slot_id) FROM kb_chunk WHERE kb_id=?1", kb_id);
  if (!max) return std::unexpected(max.error());
  return max->value_or(-1);
}

KbResult<int64_t> count_kb_chunks(KbStore& store, int64_t kb_id) {
  auto n = detail::query_int(store.db(), "SELECT COUNT(*) FROM kb_chunk WHERE kb_id=?1", kb_id);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

KbResult<std::vector<int64_t>> store_file_chunks(KbStore& store, int64_t kb_id, const fs::path& path,
                                                 int64_t mtime, int64_t size,
                                                 const std::vector<KbChunk>& chunks,
                                                 const std::vector<int64_t>& slots) {
  if (chunks.size() != slots.size()) {
    std::fputs("chunks 与 slots 数量必须一致\n", stderr);
    std::abort();
  }
  auto text = utf8_path(path);
  if (!text) return std::unexpected(text.error());
  sqlite3* db = store.db();
  auto tx = detail::WriteTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());

  auto old_slots = detail::query_ints(db, kFileSlots, kb_id, *text);
  if (!old_slots) return std::unexpected(old_slots.error());
  if (auto r = run_id_text(db, "DELETE FROM kb_chunk WHERE kb_id=?1 AND path=?2", kb_id, *text); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = delete_fts_slots(db, kb_id, *old_slots); !r) return std::unexpected(r.error());
  {
    Statement st(db,
                 "INSERT INTO kb_file(kb_id, path, mtime, size) VALUES(?1, ?2, ?3, ?4) "
                 "ON CONFLICT(kb_id, path) DO UPDATE SET mtime=excluded.mtime, size=excluded.size");
    if (!st.ok() || !st.bind_int64(1, kb_id) || !st.bind_text(2, *text) || !st.bind_int64(3, mtime) ||
        !st.bind_int64(4, size) || st.step() != SQLITE_DONE) {
      return db_fail(db);
    }
  }
  Statement chunk_ins(db,
                      "INSERT INTO kb_chunk(kb_id, slot_id, path, byte_offset, byte_len) "
                      "VALUES(?1, ?2, ?3, ?4, ?5)");
  Statement fts_ins(db, kInsertFts);
  if (!chunk_ins.ok() || !fts_ins.ok()) return db_fail(db);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunk_ins.reset();
    fts_ins.reset();
    if (!chunk_ins.bind_int64(1, kb_id) || !chunk_ins.bind_int64(2, slots[i]) ||
        !chunk_ins.bind_text(3, *text) ||
        !chunk_ins.bind_int64(4, static_cast<int64_t>(chunks[i].byte_offset)) ||
        !chunk_ins.bind_int64(5, static_cast<int64_t>(chunks[i].byte_len)) ||
        chunk_ins.step() != SQLITE_DONE) {
      return db_fail(db);
    }
    if (!fts_ins.bind_int64(1, kb_id) || !fts_ins.bind_int64(2, slots[i]) ||
        !fts_ins.bind_text(3, chunks[i].text) || fts_ins.step() != SQLITE_DONE) {
      return db_fail(db);
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::move(*old_slots);
}

KbResult<std::vector<int64_t>> delete_kb_file_rows(KbStore& store, int64_t kb_id, const fs::path& path) {
  auto text = utf8_path(path);
  if (!text) return std::unexpected(text.error());
  sqlite3* db = store.db();
  auto tx = detail::WriteTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto slots = detail::query_ints(db, kFileSlots, kb_id, *text);
  if (!slots) return std::unexpected(slots.error());
  if (auto r = delete_fts_slots(db, kb_id, *slots); !r) return std::unexpected(r.error());
  if (auto r = run_id_text(db, "DELETE FROM kb_chunk WHERE kb_id=?1 AND path=?2", kb_id, *text); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run_id_text(db, "DELETE FROM kb_file WHERE kb_id=?1 AND path=?2", kb_id, *text); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::move(*slots);
}

KbResult<void> clear_kb_rows(KbStore& store, int64_t kb_id) {
  sqlite3* db = store.db();
  auto tx = detail::WriteTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  for (std::string_view sql :
       {"DELETE FROM kb_fts WHERE kb_id=?1", "DELETE FROM kb_chunk WHERE kb_id=?1",
        "DELETE FROM kb_file WHERE kb_id=?1", "UPDATE kb_registry SET chunk_count=0 WHERE id=?1"}) {
    if (auto r = detail::run_with_id(db, sql, kb_id); !r) return std::unexpected(r.error());
  }
  if (auto r = detail::exec(db, "INSERT INTO kb_fts(kb_fts) VALUES('optimize')"); !r) return r;
  return tx->commit();
}

KbResult<std::vector<std::pair<int64_t, KbChunkLocation>>> list_kb_chunk_locations(KbStore& store,
                                                                                   int64_t kb_id) {
  sqlite3* db = store.db();
  Statement st(db, "SELECT slot_id, path, byte_offset, byte_len FROM kb_chunk WHERE kb_id=?1");
  if (!st.ok() || !st.bind_int64(1, kb_id)) return db_fail(db);
  std::vector<std::pair<int64_t, KbChunkLocation>> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    out.emplace_back(st.column_int64(0),
                     KbChunkLocation{std::string(st.column_text(1)), st.column_int64(2), st.column_int64(3)});
  }
  if (rc != SQLITE_DONE) return db_fail(db);
  return out;
}

KbResult<std::optional<KbChunkLocation>> get_kb_chunk_location(KbStore& store, int64_t kb_id,
                                                               int64_t slot_id) {
  sqlite3* db = store.db();
  Statement st(db, "SELECT path, byte_offset, byte_len FROM kb_chunk WHERE kb_id=?1 AND slot_id=?2");
  if (!st.ok() || !st.bind_int64(1, kb_id) || !st.bind_int64(2, slot_id)) return db_fail(db);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<KbChunkLocation>{};
  if (rc != SQLITE_ROW) return db_fail(db);
  return std::optional<KbChunkLocation>{
      KbChunkLocation{std::string(st.column_text(0)), st.column_int64(1), st.column_int64(2)}};
}

KbResult<std::vector<int64_t>> search_kb_fts(KbStore& store, int64_t kb_id, std::string_view match,
                                             int64_t limit) {
  sqlite3* db = store.db();
  Statement st(db, "SELECT slot_id FROM kb_fts WHERE kb_id=?1 AND text MATCH ?2 ORDER BY rank LIMIT ?3");
  if (!st.ok() || !st.bind_int64(1, kb_id) || !st.bind_text(2, match) || !st.bind_int64(3, limit)) {
    return db_fail(db);
  }
  std::vector<int64_t> out;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) out.push_back(st.column_int64(0));
  if (rc != SQLITE_DONE) return db_fail(db);
  return out;
}

KbResult<int64_t> count_kb_fts_rows(KbStore& store, int64_t kb_id) {
  auto n = detail::query_int(store.db(), "SELECT COUNT(*) FROM kb_fts WHERE kb_id=?1", kb_id);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

KbResult<std::vector<int64_t>> list_kb_fts_slots(KbStore& store, int64_t kb_id) {
  return detail::query_ints(store.db(), "SELECT slot_id FROM kb_fts WHERE kb_id=?1", kb_id);
}

KbResult<void> insert_kb_fts_rows(KbStore& store, int64_t kb_id,
                                  const std::vector<std::pair<int64_t, std::string>>& rows) {
  sqlite3* db = store.db();
  auto tx = detail::WriteTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  Statement st(db, kInsertFts);
  if (!st.ok()) return db_fail(db);
  for (const auto& [slot, text] : rows) {
    st.reset();
    if (!st.bind_int64(1, kb_id) || !st.bind_int64(2, slot) || !st.bind_text(3, text) ||
        st.step() != SQLITE_DONE) {
      return db_fail(db);
    }
  }
  return tx->commit();
}

KbResult<void> optimize_kb_fts(KbStore& store) {
  return detail::exec(store.db(), "INSERT INTO kb_fts(kb_fts) VALUES('optimize')");
}

}  // namespace ardvex::kb
