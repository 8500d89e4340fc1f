// Column width of UTF-8 text on a terminal: East-Asian wide and full-width
// characters take two columns, combining marks none, everything else one.
// Invalid UTF-8 bytes count one column each, so no input is ever rejected.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ardvex::cli {

std::size_t display_width(std::string_view text);

// `text` followed by blanks up to `width` columns (unchanged when wider).
std::string pad_to_width(std::string_view text, std::size_t width);

}  // namespace ardvex::cli
