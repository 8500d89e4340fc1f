// The display texts of the store's errors, built in one place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ardvex/history/records.hpp"

struct sqlite3;

namespace ardvex::history {

using HistoryFailure = std::unexpected<Error<HistoryErrc>>;

// A path as text for messages; bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

HistoryFailure sqlite_error(std::string_view text);
// SQLite's message for the connection's last error.
HistoryFailure sqlite_error(sqlite3* db);
HistoryFailure corrupt_error(const std::filesystem::path& db_path);
HistoryFailure data_corrupt_error(std::string_view description);
HistoryFailure io_error(const std::filesystem::path& path, std::string_view error);
HistoryFailure non_utf8_path_error(const std::filesystem::path& path);
HistoryFailure session_not_found_error(int64_t id);
HistoryFailure json_error(std::string_view error);

}  // namespace ardvex::history
