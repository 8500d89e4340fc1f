// Byte-level helpers for UTF-8 text that the parsers share: Unicode white
// space trimming and character boundaries. Text that is not valid UTF-8 is
// handled byte by byte, never rejected.
#pragma once

#include <cstddef>
#include <string_view>

namespace ardvex::protocol::text {

// Length in bytes of the white-space character at `pos`, 0 when there is none.
std::size_t whitespace_at(std::string_view s, std::size_t pos);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// True when `pos` does not fall inside a UTF-8 sequence.
bool is_char_boundary(std::string_view s, std::size_t pos);

// The largest boundary not after `pos`.
std::size_t floor_char_boundary(std::string_view s, std::size_t pos);

// Length of `s` without a trailing UTF-8 sequence that is still incomplete.
std::size_t complete_prefix_length(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);

}  // namespace ardvex::protocol::text
