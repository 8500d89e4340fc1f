// Typed reads of one column of the current result row. A value of another
// storage class (a NULL where a value is required, text where a number
// belongs) is an error whose text names the column; the caller decides which
// kind of error that is.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace ardvex::history {

std::expected<int64_t, std::string> column_int64(sqlite3_stmt* st, int col);
std::expected<std::optional<int64_t>, std::string> column_optional_int64(sqlite3_stmt* st, int col);
std::expected<std::string, std::string> column_text(sqlite3_stmt* st, int col);
std::expected<std::optional<std::string>, std::string> column_optional_text(sqlite3_stmt* st, int col);

}  // namespace ardvex::history
