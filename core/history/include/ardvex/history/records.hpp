// The records of the history store: what an append takes, what a read gives
// back, and the error of every operation. A run is a session holding an
// ordered list of messages; each message carries its input or output
// artifacts, a text or a file. Roles, statuses and directions are fixed
// lower-case words in the database; kinds are the caller's free text.
// Metadata is any JSON value whose objects keep their keys in insertion order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex::history {

using JsonValue = nlohmann::ordered_json;

enum class HistoryErrc {
  Sqlite,           // "数据库错误: <SQLite error>"
  Corrupt,          // "历史库损坏，拒绝使用: <path>"
  DataCorrupt,      // "数据损坏: <description>"
  Io,               // "IO 错误 <path>: <error>"
  NonUtf8Path,      // "路径非 UTF-8（暂不支持）: <path>"
  SessionNotFound,  // "会话不存在: id=<id>"
  Json,             // "JSON 编解码错误: <error>"
  Other,            // the configuration services' own text
};

// The context text is the display text above.
template <class T>
using HistoryResult = Result<T, HistoryErrc>;

enum class HistoryRole { User, Assistant, System };
enum class HistoryStatus { Ok, Error };
enum class ArtifactDirection { Input, Output };

std::string_view history_role_name(HistoryRole role);
std::string_view history_status_name(HistoryStatus status);
std::string_view artifact_direction_name(ArtifactDirection direction);
// Exactly the stored words; nothing for anything else.
std::optional<HistoryRole> parse_history_role(std::string_view text);
std::optional<HistoryStatus> parse_history_status(std::string_view text);
std::optional<ArtifactDirection> parse_artifact_direction(std::string_view text);

struct ExistingSession {
  int64_t id = 0;
};
struct NewSession {
  std::string kind;
  std::optional<std::string> title;  // none: derived from the first text input
  JsonValue meta;
};
using HistorySessionTarget = std::variant<ExistingSession, NewSession>;

struct TextSource {
  std::string text;
};
struct FileSource {
  std::filesystem::path path;
};
using ArtifactSource = std::variant<TextSource, FileSource>;

struct HistoryArtifactInput {
  std::string kind;
  ArtifactSource source;
  JsonValue meta;
};

struct HistoryRunInput {
  HistorySessionTarget session;
  std::optional<std::string> model_id;
  bool is_error = false;
  std::optional<std::string> error;
  std::optional<int64_t> latency_ms;
  std::optional<int64_t> prompt_tokens;
  std::optional<int64_t> completion_tokens;
  std::vector<HistoryArtifactInput> inputs;
  std::vector<HistoryArtifactInput> outputs;
};

struct HistorySessionSummary {
  int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t message_count = 0;
};

struct HistoryArtifactRow {
  int64_t message_id = 0;
  int64_t id = 0;
  ArtifactDirection direction = ArtifactDirection::Input;
  std::string kind;
  std::optional<std::string> content;
  std::optional<std::string> uri;
  std::optional<int64_t> bytes;
  JsonValue meta;
  int64_t created_at = 0;
};

struct HistoryMessageRow {
  int64_t id = 0;
  int64_t seq = 0;
  HistoryRole role = HistoryRole::User;
  std::optional<std::string> model_id;
  HistoryStatus status = HistoryStatus::Ok;
  std::optional<std::string> error;
  std::optional<int64_t> latency_ms;
  std::optional<int64_t> prompt_tokens;
  std::optional<int64_t> completion_tokens;
  int64_t created_at = 0;
  std::vector<HistoryArtifactRow> artifacts;  // in id order
};

struct HistorySessionDetail {
  int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  JsonValue meta;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::vector<HistoryMessageRow> messages;  // in stored order
};

// The title a new session without a given one gets: the first non-blank line
// of the first text input, trimmed and cut to 60 characters; none when that
// input has no such line or there is no text input.
std::optional<std::string> derive_history_title(const std::vector<HistoryArtifactInput>& inputs);

}  // namespace ardvex::history
