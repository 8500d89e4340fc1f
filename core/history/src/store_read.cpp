// The read side of the store: one session with its messages and artifacts,
// the list of sessions, and deletion.
#include <fmt/format.h>
#include <sqlite3.h>

#include "ardvex/common/sqlite_statement.hpp"
#include "ardvex/history/store.hpp"
#include "columns.hpp"
#include "errors.hpp"
#include "meta_json.hpp"

namespace ardvex::history {
using common::Statement;

namespace {

// A message column that cannot be read is damaged data.
template <class T>
HistoryResult<T> message_column(std::expected<T, std::string> read, int col) {
  if (!read) return data_corrupt_error(fmt::format("列 {} 读取失败: {}", col, read.error()));
  return std::move(*read);
}

// Any other column that cannot be read is reported as a database error.
template <class T>
HistoryResult<T> plain_column(std::expected<T, std::string> read) {
  if (!read) return sqlite_error(read.error());
  return std::move(*read);
}

HistoryResult<HistorySessionDetail> read_session_row(sqlite3* db, int64_t id) {
  Statement st(db, "SELECT kind, title, meta, created_at, updated_at FROM history_session WHERE id = ?1");
  if (!st.ok() || !st.bind_int64(1, id)) return sqlite_error(db);
  const int rc = st.step();
  if (rc == SQLITE_DONE) return session_not_found_error(id);
  if (rc != SQLITE_ROW) return sqlite_error(db);
  sqlite3_stmt* s = st.get();
  auto kind = plain_column(column_text(s, 0));
  auto title = plain_column(column_optional_text(s, 1));
  auto meta = plain_column(column_text(s, 2));
  auto created = plain_column(column_int64(s, 3));
  auto updated = plain_column(column_int64(s, 4));
  if (!kind) return std::unexpected(kind.error());
  if (!title) return std::unexpected(title.error());
  if (!meta) return std::unexpected(meta.error());
  if (!created) return std::unexpected(created.error());
  if (!updated) return std::unexpected(updated.error());
  HistorySessionDetail detail;
  detail.id = id;
  detail.kind = std::move(*kind);
  detail.title = std::move(*title);
  detail.meta = meta_from_text(*meta);
  detail.created_at = *created;
  detail.updated_at = *updated;
  return detail;
}

HistoryResult<HistoryMessageRow> read_message(sqlite3_stmt* s) {
  HistoryMessageRow m;
  auto id = message_column(column_int64(s, 0), 0);
  if (!id) return std::unexpected(id.error());
  auto seq = message_column(column_int64(s, 1), 1);
  if (!seq) return std::unexpected(seq.error());
  auto role = message_column(column_text(s, 2), 2);
  if (!role) return std::unexpected(role.error());
  auto model_id = message_column(column_optional_text(s, 3), 3);
  if (!model_id) return std::unexpected(model_id.error());
  auto status = message_column(column_text(s, 4), 4);
  if (!status) return std::unexpected(status.error());
  auto error = message_column(column_optional_text(s, 5), 5);
  if (!error) return std::unexpected(error.error());
  std::optional<int64_t> numbers[3];
  for (int col = 6; col <= 8; ++col) {
    auto value = message_column(column_optional_int64(s, col), col);
    if (!value) return std::unexpected(value.error());
    numbers[col - 6] = *value;
  }
  auto created = message_column(column_int64(s, 9), 9);
  if (!created) return std::unexpected(created.error());

  const auto parsed_role = parse_history_role(*role);
  if (!parsed_role) return data_corrupt_error(fmt::format("message.role 非法: {}", *role));
  const auto parsed_status = parse_history_status(*status);
  if (!parsed_status) return data_corrupt_error(fmt::format("message.status 非法: {}", *status));
  m.id = *id;
  m.seq = *seq;
  m.role = *parsed_role;
  m.model_id = std::move(*model_id);
  m.status = *parsed_status;
  m.error = std::move(*error);
  m.latency_ms = numbers[0];
  m.prompt_tokens = numbers[1];
  m.completion_tokens = numbers[2];
  m.created_at = *created;
  return m;
}

HistoryResult<std::vector<HistoryMessageRow>> read_messages(sqlite3* db, int64_t session_id) {
  Statement st(db,
               "SELECT id, seq, role, model_id, status, error, latency_ms, prompt_tokens, completion_tokens, "
               "created_at FROM history_message WHERE session_id = ?1 ORDER BY seq, id");
  if (!st.ok() || !st.bind_int64(1, session_id)) return sqlite_error(db);
  std::vector<HistoryMessageRow> messages;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    auto message = read_message(st.get());
    if (!message) return std::unexpected(std::move(message.error()));
    messages.push_back(std::move(*message));
  }
  if (rc != SQLITE_DONE) return sqlite_error(db);
  return messages;
}

HistoryResult<HistoryArtifactRow> read_artifact(sqlite3_stmt* s) {
  HistoryArtifactRow a;
  auto message_id = plain_column(column_int64(s, 0));
  if (!message_id) return std::unexpected(message_id.error());
  auto id = plain_column(column_int64(s, 1));
  if (!id) return std::unexpected(id.error());
  auto direction = plain_column(column_text(s, 2));
  if (!direction) return std::unexpected(direction.error());
  auto kind = plain_column(column_text(s, 3));
  if (!kind) return std::unexpected(kind.error());
  auto content = plain_column(column_optional_text(s, 4));
  if (!content) return std::unexpected(content.error());
  auto uri = plain_column(column_optional_text(s, 5));
  if (!uri) return std::unexpected(uri.error());
  auto bytes = plain_column(column_optional_int64(s, 6));
  if (!bytes) return std::unexpected(bytes.error());
  auto meta = plain_column(column_text(s, 7));
  if (!meta) return std::unexpected(meta.error());
  auto created = plain_column(column_int64(s, 8));
  if (!created) return std::unexpected(created.error());
  const auto parsed_direction = parse_artifact_direction(*direction);
  if (!parsed_direction) return data_corrupt_error(fmt::format("artifact.direction 非法: {}", *direction));
  a.message_id = *message_id;
  a.id = *id;
  a.direction = *parsed_direction;
  a.kind = std::move(*kind);
  a.content = std::move(*content);
  a.uri = std::move(*uri);
  a.bytes = *bytes;
  a.meta = meta_from_text(*meta);
  a.created_at = *created;
  return a;
}

HistoryResult<void> attach_artifacts(sqlite3* db, int64_t session_id,
                                     std::vector<HistoryMessageRow>& messages) {
  Statement st(
      db,
      "SELECT a.message_id, a.id, a.direction, a.kind, a.content, a.uri, a.bytes, a.meta, a.created_at "
      "FROM history_artifact a JOIN history_message m ON a.message_id = m.id "
      "WHERE m.session_id = ?1 ORDER BY a.id");
  if (!st.ok() || !st.bind_int64(1, session_id)) return sqlite_error(db);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    auto artifact = read_artifact(st.get());
    if (!artifact) return std::unexpected(std::move(artifact.error()));
    for (HistoryMessageRow& message : messages) {
      if (message.id == artifact->message_id) {
        message.artifacts.push_back(std::move(*artifact));
        break;
      }
    }
  }
  if (rc != SQLITE_DONE) return sqlite_error(db);
  return {};
}

}  // namespace

HistoryResult<HistorySessionDetail> get_history_session(HistoryStore& store, int64_t id) {
  sqlite3* db = store.db.get();
  auto detail = read_session_row(db, id);
  if (!detail) return detail;
  auto messages = read_messages(db, id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  if (auto attached = attach_artifacts(db, id, *messages); !attached) {
    return std::unexpected(std::move(attached.error()));
  }
  detail->messages = std::move(*messages);
  return detail;
}

HistoryResult<std::vector<HistorySessionSummary>> list_history_sessions(
    HistoryStore& store, const std::optional<std::string>& kind, int64_t limit, int64_t offset) {
  limit = std::max<int64_t>(limit, 0);
  offset = std::max<int64_t>(offset, 0);
  std::vector<HistorySessionSummary> sessions;
  if (limit == 0) return sessions;
  sqlite3* db = store.db.get();
  const std::string sql = fmt::format(
      "SELECT s.id, s.kind, s.title, s.created_at, s.updated_at, "
      "(SELECT COUNT(*) FROM history_message m WHERE m.session_id = s.id) "
      "FROM history_session s {}ORDER BY s.updated_at DESC LIMIT ?1 OFFSET ?2",
      kind ? "WHERE s.kind = ?3 " : "");
  Statement st(db, sql);
  if (!st.ok() || !st.bind_int64(1, limit) || !st.bind_int64(2, offset) ||
      (kind && !st.bind_text(3, *kind))) {
    return sqlite_error(db);
  }
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    sqlite3_stmt* s = st.get();
    auto id = plain_column(column_int64(s, 0));
    auto row_kind = plain_column(column_text(s, 1));
    auto title = plain_column(column_optional_text(s, 2));
    auto created = plain_column(column_int64(s, 3));
    auto updated = plain_column(column_int64(s, 4));
    auto count = plain_column(column_int64(s, 5));
    if (!id) return std::unexpected(id.error());
    if (!row_kind) return std::unexpected(row_kind.error());
    if (!title) return std::unexpected(title.error());
    if (!created) return std::unexpected(created.error());
    if (!updated) return std::unexpected(updated.error());
    if (!count) return std::unexpected(count.error());
    sessions.push_back({*id, std::move(*row_kind), std::move(*title), *created, *updated, *count});
  }
  if (rc != SQLITE_DONE) return sqlite_error(db);
  return sessions;
}

HistoryResult<bool> delete_history_session(HistoryStore& store, int64_t id) {
  sqlite3* db = store.db.get();
  Statement st(db, "DELETE FROM history_session WHERE id = ?1");
  if (!st.ok() || !st.bind_int64(1, id) || st.step() != SQLITE_DONE) return sqlite_error(db);
  return sqlite3_changes(db) > 0;
}

}  // namespace ardvex::history
