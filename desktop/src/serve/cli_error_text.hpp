// Turning what a failed `ardvex` run printed into the one message the user
// reads: terminal escapes removed, crash reports and log records told apart
// from the program's own "Error: …" line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::desktop {

// The text without colour, cursor and window-title sequences.
std::string strip_terminal_escapes(std::string_view text);

// The message of a crash report in an error output, its lines joined with
// one space; nothing when there is no such report.
std::optional<std::string> extract_panic_message(std::string_view text);

// False for empty lines, log records ("<timestamp> INFO …") and the
// backtrace hints a crash prints after its message.
bool is_meaningful_error_line(std::string_view line);

// The message of a failed checked run, from its standard error alone;
// nothing when nothing meaningful is left.
std::optional<std::string> cli_error_message(std::string_view stderr_bytes);
// The same, "命令失败" when nothing meaningful is left.
std::string cli_failure_message(std::string_view stderr_bytes);

// The message of a failed long run from the last meaningful line of its
// log file; nothing when the file cannot be read or holds none.
std::optional<std::string> extract_cli_error_line(const std::filesystem::path& log_path);
// The same from the output text itself.
std::optional<std::string> extract_cli_error_line_from_text(std::string_view output);

}  // namespace ardvex::desktop
