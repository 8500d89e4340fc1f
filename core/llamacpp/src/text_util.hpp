// Small text helpers the engine binding needs: UTF-8 checks, Unicode white
// space trimming and ASCII case folding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ardvex::llamacpp::text {

bool is_valid_utf8(std::string_view s);
// Trims Unicode white space at both ends; `s` must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string to_ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Pieces between runs of Unicode white space, empty pieces dropped; `s` valid UTF-8.
std::vector<std::string_view> split_whitespace(std::string_view s);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string to_valid_utf8(std::string_view s);
// Length of the complete UTF-8 prefix of `s` (an unfinished trailing sequence is left out).
size_t complete_utf8_prefix(std::string_view s);

}  // namespace ardvex::llamacpp::text
