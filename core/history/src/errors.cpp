#include "errors.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "ardvex/common/utf8.hpp"

namespace ardvex::history {

std::string display_path(const std::filesystem::path& path) {
  return to_valid_utf8(path.string());
}

HistoryFailure sqlite_error(std::string_view text) {
  return fail(HistoryErrc::Sqlite, fmt::format("数据库错误: {}", text));
}

HistoryFailure sqlite_error(sqlite3* db) {
  return sqlite_error(sqlite3_errmsg(db));
}

HistoryFailure corrupt_error(const std::filesystem::path& db_path) {
  return fail(HistoryErrc::Corrupt, fmt::format("历史库损坏，拒绝使用: {}", display_path(db_path)));
}

HistoryFailure data_corrupt_error(std::string_view description) {
  return fail(HistoryErrc::DataCorrupt, fmt::format("数据损坏: {}", description));
}

HistoryFailure io_error(const std::filesystem::path& path, std::string_view error) {
  return fail(HistoryErrc::Io, fmt::format("IO 错误 {}: {}", display_path(path), error));
}

HistoryFailure non_utf8_path_error(const std::filesystem::path& path) {
  return fail(HistoryErrc::NonUtf8Path, fmt::format("路径非 UTF-8（暂不支持）: {}", display_path(path)));
}

HistoryFailure session_not_found_error(int64_t id) {
  return fail(HistoryErrc::SessionNotFound, fmt::format("会话不存在: id={}", id));
}

HistoryFailure json_error(std::string_view error) {
  return fail(HistoryErrc::Json, fmt::format("JSON 编解码错误: {}", error));
}

}  // namespace ardvex::history
