#include "columns.hpp"

#include <fmt/format.h>

#include <string_view>

namespace ardvex::history {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::unexpected<std::string> wrong_type(sqlite3_stmt* st, int col, int type) {
  const char* name = sqlite3_column_name(st, col);
  return std::unexpected(fmt::format("Invalid column type {} at index: {}, name: {}",
                                     storage_class_name(type), col, name ? name : ""));
}

}  // namespace

std::expected<int64_t, std::string> column_int64(sqlite3_stmt* st, int col) {
  const int type = sqlite3_column_type(st, col);
  if (type != SQLITE_INTEGER) return wrong_type(st, col, type);
  return static_cast<int64_t>(sqlite3_column_int64(st, col));
}

std::expected<std::optional<int64_t>, std::string> column_optional_int64(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::optional<int64_t>{};
  auto value = column_int64(st, col);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<int64_t>{*value};
}

std::expected<std::string, std::string> column_text(sqlite3_stmt* st, int col) {
  const int type = sqlite3_column_type(st, col);
  if (type != SQLITE_TEXT) return wrong_type(st, col, type);
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

std::expected<std::optional<std::string>, std::string> column_optional_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::optional<std::string>{};
  auto value = column_text(st, col);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>{std::move(*value)};
}

}  // namespace ardvex::history
