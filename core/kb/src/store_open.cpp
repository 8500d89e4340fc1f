#include <fmt/format.h>

#include <set>
#include <string>

#include "ardvex/common/profiles.hpp"
#include "ardvex/kb/store.hpp"
#include "sql_util.hpp"

namespace ardvex::kb {
namespace fs = std::filesystem;
using detail::exec;
using detail::Statement;

namespace {

constexpr std::string_view kSchema =
    "PRAGMA foreign_keys = ON;\n"
    "CREATE TABLE IF NOT EXISTS kb_registry (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  folder TEXT NOT NULL UNIQUE,\n"
    "  status TEXT NOT NULL,\n"
    "  chunk_count INTEGER NOT NULL DEFAULT 0,\n"
    "  embed_model TEXT NOT NULL DEFAULT 'Qwen3-Embedding-0.6B'\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS kb_file (\n"
    "  kb_id INTEGER NOT NULL REFERENCES kb_registry(id) ON DELETE CASCADE,\n"
    "  path TEXT NOT NULL,\n"
    "  mtime INTEGER NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  PRIMARY KEY (kb_id, path)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS kb_chunk (\n"
    "  kb_id INTEGER NOT NULL REFERENCES kb_registry(id) ON DELETE CASCADE,\n"
    "  slot_id INTEGER NOT NULL,\n"
    "  path TEXT NOT NULL,\n"
    "  byte_offset INTEGER NOT NULL,\n"
    "  byte_len INTEGER NOT NULL,\n"
    "  PRIMARY KEY (kb_id, slot_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_chunk_path ON kb_chunk(kb_id, path);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS kb_fts USING fts5(\n"
    "  text, kb_id UNINDEXED, slot_id UNINDEXED, tokenize = 'trigram'\n"
    ");\n";

KbResult<std::set<std::string>> column_names(sqlite3* db, std::string_view table) {
  Statement info(db, fmt::format("PRAGMA table_info({})", table));
  if (!info.ok()) return detail::db_fail(db);
  std::set<std::string> names;
  int rc;
  while ((rc = info.step()) == SQLITE_ROW) names.emplace(info.column_text(1));
  if (rc != SQLITE_DONE) return detail::db_fail(db);
  return names;
}

// Files written before these columns existed gain them with defaults.
KbResult<void> migrate_kb_schema(sqlite3* db) {
  auto file_cols = column_names(db, "kb_file");
  if (!file_cols) return std::unexpected(file_cols.error());
  if (!file_cols->contains("size")) {
    if (auto r = exec(db, "ALTER TABLE kb_file ADD COLUMN size INTEGER NOT NULL DEFAULT 0"); !r) return r;
  }
  auto registry_cols = column_names(db, "kb_registry");
  if (!registry_cols) return std::unexpected(registry_cols.error());
  if (!registry_cols->contains("embed_model")) {
    if (auto r =
            exec(db, fmt::format("ALTER TABLE kb_registry ADD COLUMN embed_model TEXT NOT NULL DEFAULT '{}'",
                                 kDefaultEmbedModel));
        !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

// Indexing runs hold the write lock for a whole file; other commands wait.
constexpr std::chrono::milliseconds kBusyTimeout{10'000};

KbResult<KbStore> open_kb_store() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return std::unexpected(kb_other_error(dir.error().context));
  return open_kb_store_at(*dir / kDatabaseFileName);
}

KbResult<KbStore> open_kb_store_at(const fs::path& path) {
  auto conn = common::open_shared_sqlite(path, kBusyTimeout);
  if (!conn) {
    if (conn.error().kind != common::SqliteOpenErrc::Sqlite) return std::unexpected(kb_corrupt_error(path));
    return std::unexpected(kb_db_error(conn.error().context));
  }
  KbStore store(std::move(*conn));
  if (auto r = exec(store.db(), kSchema); !r) return std::unexpected(r.error());
  if (auto r = migrate_kb_schema(store.db()); !r) return std::unexpected(r.error());
  return store;
}

}  // namespace ardvex::kb
