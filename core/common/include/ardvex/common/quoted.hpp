// Double-quoted string literals, written under one of the escaping rules
// the system's outputs use. One writer serves all of them, so a rule is an
// explicit style rather than another copy of the loop.
// Invariants: bytes at or above 0x80 pass through untouched (the text's
// UTF-8 stays as it is); runs that need no escape are appended whole.
#pragma once

#include <string>
#include <string_view>

namespace ardvex {

enum class QuoteStyle {
  // Debug form of error values: \" \\ \n \r \t, NUL as \0, other control
  // characters and DEL as \u{x} (lower-case hex, no padding).
  Debug,
  // TOML basic string: \" \\ \n \r \t \b \f, other control characters and
  // DEL as \uXXXX (upper-case hex).
  Toml,
  // JSON string: \" \\ \n \r \t \b \f, other control characters as \u00xx
  // (lower-case hex); DEL is written as it is.
  Json,
};

// Appends `text` to `out` as a quoted literal.
void append_quoted(std::string& out, std::string_view text, QuoteStyle style);
std::string quoted(std::string_view text, QuoteStyle style);

}  // namespace ardvex
