// Small text helpers the engine binding needs: Unicode white space trimming
// and splitting, ASCII case folding, and the UTF-8 checks of the common
// library under the names this module uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/utf8.hpp"

namespace ardvex::llamacpp::text {

using ardvex::complete_utf8_prefix;
using ardvex::is_valid_utf8;
using ardvex::to_valid_utf8;

// Trims Unicode white space at both ends; `s` must be valid UTF-8.
inline std::string_view trim(std::string_view s) {
  return trim_unicode_ws(s);
}
inline std::string_view trim_end(std::string_view s) {
  return trim_unicode_ws_end(s);
}
// Pieces between runs of Unicode white space, empty pieces dropped; `s` valid UTF-8.
std::vector<std::string_view> split_whitespace(std::string_view s);

}  // namespace ardvex::llamacpp::text
