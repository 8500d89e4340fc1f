// UTF-8 decoding for every module: one strict decoder, the validity check
// and the lossy repair built on it, and Unicode white space trimming.
// Invariants: a sequence is valid only in its shortest form, outside the
// surrogates and at most U+10FFFF; a truncated sequence is invalid. Where
// bytes are repaired, each byte that starts no valid sequence becomes one
// U+FFFD, so a walk over any bytes always advances.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex {

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes, 1 to 4
};

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The character starting at byte `pos` (< s.size()); nothing when the bytes
// there are not a valid sequence. Inline, and checked by the ranges of
// well-formed lead and second bytes: parsers call it per character.
inline std::optional<Utf8Char> decode_utf8(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return Utf8Char{b0, 1};
  const auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  const auto low = [&](std::size_t i) { return static_cast<char32_t>(p[i] & 0x3F); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return std::nullopt;
    return Utf8Char{(static_cast<char32_t>(b0 & 0x1F) << 6) | low(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return std::nullopt;
    // Overlong forms and surrogates.
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) return std::nullopt;
    return Utf8Char{(static_cast<char32_t>(b0 & 0x0F) << 12) | (low(1) << 6) | low(2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return std::nullopt;
    // Overlong forms and values above U+10FFFF.
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) return std::nullopt;
    return Utf8Char{(static_cast<char32_t>(b0 & 0x07) << 18) | (low(1) << 12) | (low(2) << 6) | low(3), 4};
  }
  return std::nullopt;
}

// The same, with a byte that starts no valid sequence read as one U+FFFD.
inline Utf8Char decode_utf8_lossy(std::string_view s, std::size_t pos) {
  return decode_utf8(s, pos).value_or(Utf8Char{kReplacementChar, 1});
}

bool is_valid_utf8(std::string_view s);
// Each byte that starts no valid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);
// Length of the longest prefix that does not end inside a sequence still
// arriving: a lead byte whose continuation bytes are missing is left out, so
// streamed text is cut only between characters.
std::size_t complete_utf8_prefix(std::string_view s);

// The characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// Length of the white space character at `pos`, 0 when there is none.
std::size_t unicode_whitespace_at(std::string_view s, std::size_t pos);
// Unicode white space trimmed from the start, the end or both ends; trimming
// stops at the first byte that is not valid UTF-8.
std::string_view trim_unicode_ws_start(std::string_view s);
std::string_view trim_unicode_ws_end(std::string_view s);
std::string_view trim_unicode_ws(std::string_view s);

}  // namespace ardvex
