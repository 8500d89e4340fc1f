#include "ardvex/history/store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include "ardvex/common/config.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/sqlite_statement.hpp"
#include "ardvex/history/media.hpp"
#include "errors.hpp"
#include "meta_json.hpp"

namespace ardvex::history {
namespace fs = std::filesystem;
using common::Statement;

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::string_view kConfigUnreadable =
    "[history] 读配置失败，artifacts 暂按默认（只引用不复制）：{}\n";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS history_session (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    title TEXT,
    meta TEXT NOT NULL DEFAULT 'null',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_history_session_kind ON history_session(kind, updated_at DESC);
CREATE TABLE IF NOT EXISTS history_message (
    id INTEGER PRIMARY KEY,
    session_id INTEGER NOT NULL REFERENCES history_session(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    role TEXT NOT NULL,
    model_id TEXT,
    status TEXT NOT NULL,
    error TEXT,
    latency_ms INTEGER,
    prompt_tokens INTEGER,
    completion_tokens INTEGER,
    created_at INTEGER NOT NULL
);
-- UNIQUE：同 session 内 seq 唯一——并发写撞号时让第二条**显式失败**而非静默重复（配合 IMMEDIATE 事务双保险）。
CREATE UNIQUE INDEX IF NOT EXISTS idx_history_message_session ON history_message(session_id, seq);
CREATE TABLE IF NOT EXISTS history_artifact (
    id INTEGER PRIMARY KEY,
    message_id INTEGER NOT NULL REFERENCES history_message(id) ON DELETE CASCADE,
    direction TEXT NOT NULL,
    kind TEXT NOT NULL,
    content TEXT,
    uri TEXT,
    bytes INTEGER,
    meta TEXT NOT NULL DEFAULT 'null',
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_history_artifact_message ON history_artifact(message_id);
)sql";

int64_t now_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

HistoryResult<void> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return sqlite_error(text);
  }
  return {};
}

// One artifact row before it is written: a text's content, or a staged
// file's location and size.
struct ArtifactRow {
  const HistoryArtifactInput* input;
  std::optional<std::string> content;
  std::optional<std::string> uri;
  std::optional<int64_t> bytes;
};

HistoryResult<std::vector<ArtifactRow>> prepare_rows(const HistoryStore& store,
                                                     const std::vector<HistoryArtifactInput>& list) {
  std::vector<ArtifactRow> rows;
  rows.reserve(list.size());
  for (const HistoryArtifactInput& input : list) {
    if (const auto* text = std::get_if<TextSource>(&input.source)) {
      rows.push_back({&input, text->text, std::nullopt, std::nullopt});
      continue;
    }
    const fs::path& path = std::get<FileSource>(input.source).path;
    auto staged = stage_history_artifact(store.root_dir, path, store.max_copy_bytes, store.copy_input);
    if (!staged) return std::unexpected(std::move(staged.error()));
    rows.push_back({&input, std::nullopt, std::move(staged->uri), static_cast<int64_t>(staged->bytes)});
  }
  return rows;
}

HistoryResult<int64_t> find_or_create_session(sqlite3* db, const HistoryRunInput& run, int64_t now) {
  if (const auto* existing = std::get_if<ExistingSession>(&run.session)) {
    Statement st(db, "SELECT 1 FROM history_session WHERE id = ?1");
    if (!st.ok() || !st.bind_int64(1, existing->id)) return sqlite_error(db);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return session_not_found_error(existing->id);
    if (rc != SQLITE_ROW) return sqlite_error(db);
    return existing->id;
  }
  const NewSession& fresh = std::get<NewSession>(run.session);
  const std::optional<std::string> title = fresh.title ? fresh.title : derive_history_title(run.inputs);
  auto meta = meta_to_text(fresh.meta);
  if (!meta) return std::unexpected(std::move(meta.error()));
  Statement st(db,
               "INSERT INTO history_session (kind, title, meta, created_at, updated_at) "
               "VALUES (?1, ?2, ?3, ?4, ?4)");
  if (!st.ok() || !st.bind_text(1, fresh.kind) || !st.bind_optional_text(2, title) ||
      !st.bind_text(3, *meta) || !st.bind_int64(4, now)) {
    return sqlite_error(db);
  }
  if (st.step() != SQLITE_DONE) return sqlite_error(db);
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
}

HistoryResult<int64_t> next_seq(sqlite3* db, int64_t session_id) {
  Statement st(db, "SELECT COALESCE(MAX(seq), -1) + 1 FROM history_message WHERE session_id = ?1");
  if (!st.ok() || !st.bind_int64(1, session_id) || st.step() != SQLITE_ROW) return sqlite_error(db);
  return static_cast<int64_t>(sqlite3_column_int64(st.get(), 0));
}

struct MessageValues {
  HistoryRole role;
  HistoryStatus status;
  std::optional<std::string> model_id;
  std::optional<std::string> error;
  std::optional<int64_t> latency_ms;
  std::optional<int64_t> prompt_tokens;
  std::optional<int64_t> completion_tokens;
};

HistoryResult<int64_t> insert_message(sqlite3* db, int64_t session_id, int64_t seq, const MessageValues& m,
                                      int64_t now) {
  Statement st(
      db,
      "INSERT INTO history_message (session_id, seq, role, model_id, status, error, latency_ms, "
      "prompt_tokens, completion_tokens, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!st.ok() || !st.bind_int64(1, session_id) || !st.bind_int64(2, seq) ||
      !st.bind_text(3, history_role_name(m.role)) || !st.bind_optional_text(4, m.model_id) ||
      !st.bind_text(5, history_status_name(m.status)) || !st.bind_optional_text(6, m.error) ||
      !st.bind_optional_int64(7, m.latency_ms) || !st.bind_optional_int64(8, m.prompt_tokens) ||
      !st.bind_optional_int64(9, m.completion_tokens) || !st.bind_int64(10, now)) {
    return sqlite_error(db);
  }
  if (st.step() != SQLITE_DONE) return sqlite_error(db);
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
}

HistoryResult<void> insert_artifacts(sqlite3* db, int64_t message_id, ArtifactDirection direction,
                                     const std::vector<ArtifactRow>& rows, int64_t now) {
  for (const ArtifactRow& row : rows) {
    auto meta = meta_to_text(row.input->meta);
    if (!meta) return std::unexpected(std::move(meta.error()));
    Statement st(
        db,
        "INSERT INTO history_artifact (message_id, direction, kind, content, uri, bytes, meta, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st.ok() || !st.bind_int64(1, message_id) || !st.bind_text(2, artifact_direction_name(direction)) ||
        !st.bind_text(3, row.input->kind) || !st.bind_optional_text(4, row.content) ||
        !st.bind_optional_text(5, row.uri) || !st.bind_optional_int64(6, row.bytes) ||
        !st.bind_text(7, *meta) || !st.bind_int64(8, now)) {
      return sqlite_error(db);
    }
    if (st.step() != SQLITE_DONE) return sqlite_error(db);
  }
  return {};
}

// Everything after BEGIN IMMEDIATE up to the update of the session.
HistoryResult<int64_t> write_run(sqlite3* db, const HistoryRunInput& run,
                                 const std::vector<ArtifactRow>& inputs,
                                 const std::vector<ArtifactRow>& outputs, int64_t now) {
  auto session_id = find_or_create_session(db, run, now);
  if (!session_id) return session_id;
  auto seq = next_seq(db, *session_id);
  if (!seq) return std::unexpected(std::move(seq.error()));
  if (!inputs.empty()) {
    const MessageValues user{HistoryRole::User, HistoryStatus::Ok, {}, {}, {}, {}, {}};
    auto message = insert_message(db, *session_id, *seq, user, now);
    if (!message) return message;
    if (auto r = insert_artifacts(db, *message, ArtifactDirection::Input, inputs, now); !r) {
      return std::unexpected(std::move(r.error()));
    }
    ++*seq;
  }
  const MessageValues assistant{
      HistoryRole::Assistant, run.is_error ? HistoryStatus::Error : HistoryStatus::Ok,
      run.model_id,           run.error,
      run.latency_ms,         run.prompt_tokens,
      run.completion_tokens};
  auto message = insert_message(db, *session_id, *seq, assistant, now);
  if (!message) return message;
  if (auto r = insert_artifacts(db, *message, ArtifactDirection::Output, outputs, now); !r) {
    return std::unexpected(std::move(r.error()));
  }
  Statement touch(db, "UPDATE history_session SET updated_at = ?1 WHERE id = ?2");
  if (!touch.ok() || !touch.bind_int64(1, now) || !touch.bind_int64(2, *session_id) ||
      touch.step() != SQLITE_DONE) {
    return sqlite_error(db);
  }
  return session_id;
}

}  // namespace

HistoryResult<HistoryStore> open_history_store() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return fail(HistoryErrc::Other, dir.error().context);
  bool copy_input = false;
  if (auto config = load_config()) {
    copy_input = config->artifacts_copy_input;
  } else {
    std::fputs(fmt::format(fmt::runtime(kConfigUnreadable), config.error().context).c_str(), stderr);
  }
  return open_history_store_at(*dir / "ardvex.sqlite", copy_input);
}

HistoryResult<HistoryStore> open_history_store_at(const fs::path& db_path, bool copy_input) {
  auto db = common::open_shared_sqlite(db_path, kBusyTimeout);
  if (!db) {
    if (db.error().kind == common::SqliteOpenErrc::Sqlite) return sqlite_error(db.error().context);
    return corrupt_error(db_path);
  }
  if (auto schema = exec(db->get(), kSchema); !schema) return std::unexpected(std::move(schema.error()));
  HistoryStore store;
  store.root_dir = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
  store.db = std::move(*db);
  store.copy_input = copy_input;
  return store;
}

HistoryResult<int64_t> append_history_run(HistoryStore& store, const HistoryRunInput& run) {
  const int64_t now = now_unix_millis();
  // Files are staged before the write lock is taken; a failure here writes nothing.
  auto inputs = prepare_rows(store, run.inputs);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto outputs = prepare_rows(store, run.outputs);
  if (!outputs) return std::unexpected(std::move(outputs.error()));

  sqlite3* db = store.db.get();
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  auto written = write_run(db, run, *inputs, *outputs, now);
  if (written) {
    if (auto committed = exec(db, "COMMIT"); !committed)
      written = std::unexpected(std::move(committed.error()));
  }
  if (!written && sqlite3_get_autocommit(db) == 0) {
    // A failed rollback leaves nothing more to do: the connection closes with the handle.
    (void)exec(db, "ROLLBACK");
  }
  return written;
}

}  // namespace ardvex::history
