// How text reaches a log line. Messages and field values often carry text a
// client chose (model names, paths); in a text line it must neither start a
// line of its own nor drive a terminal, and no line may grow without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ardvex::log {

// Longest message and field value (in bytes) a log line carries.
inline constexpr size_t kLogMessageMaxBytes = 4096;
inline constexpr size_t kLogFieldMaxBytes = 512;

// Control characters (C0, DEL and C1) and bytes that are no UTF-8 become
// escapes (\n, \r, \t, \x1b, \u{85}); beyond `max_bytes` the text is cut at a
// character boundary and the cut says how many bytes were left out. Both
// line formats pass every message, field value and span field value through
// it (the JSON format only cuts: JSON escapes by itself).
std::string escape_log_text(std::string_view text, size_t max_bytes);

// A name or a path as a message for people shows it: escaped the same way,
// never cut, so it can neither drive the terminal nor start a line.
std::string shown_name(std::string_view text);

}  // namespace ardvex::log
