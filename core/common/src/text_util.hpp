// Small text helpers shared by the modules of this library.
#pragma once

#include <string>
#include <string_view>

namespace ardvex::detail {

bool is_valid_utf8(std::string_view s);
// Trims Unicode white space (the characters with the White_Space property)
// from both ends of UTF-8 text.
std::string_view trim_unicode_ws(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);
std::string ascii_lower(std::string_view s);
// The text as a double-quoted literal with quotes, backslashes and control
// characters escaped, so empty and blank names stay visible.
std::string quote_literal(std::string_view s);
// "<prefix>: <cause>" as errors show a context over its cause.
std::string over(std::string_view context, std::string_view cause);

}  // namespace ardvex::detail
