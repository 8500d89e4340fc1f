#include "ardvex/records/text_utils.hpp"

#include <fmt/format.h>

#include <vector>

#include "ardvex/common/utf8.hpp"

namespace ardvex::records {

namespace {

// Decodes one character at `i`, advancing it; a byte that starts no valid
// sequence is taken as one character of its own (U+FFFD).
std::uint32_t next_char(std::string_view s, std::size_t& i) {
  const Utf8Char ch = decode_utf8_lossy(s, i);
  i += ch.length;
  return ch.code_point;
}

struct Range {
  std::uint32_t lo;
  std::uint32_t hi;
};

constexpr Range kWideA[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303F}, {0x3040, 0x3040}, {0x3041, 0x4DBF},
    {0x4DC0, 0x4DFF}, {0x4E00, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFE50, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};
constexpr Range kWideB[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303F}, {0x3041, 0x4DBF}, {0x4E00, 0xA4CF}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

template <std::size_t N>
std::size_t width_with(std::string_view text, const Range (&table)[N]) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t cp = next_char(text, i);
    bool wide = false;
    for (const Range& r : table) wide = wide || (cp >= r.lo && cp <= r.hi);
    width += wide ? 2 : 1;
  }
  return width;
}

bool ascii_alnum(std::uint32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

// Maps each character; `keep` returns the character to write or 0 to drop it.
template <class F>
std::string map_chars(std::string_view text, F keep) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = static_cast<char>(keep(next_char(text, i)));
    if (c != 0) out.push_back(c);
  }
  return out;
}

}  // namespace

std::size_t display_width_wide(std::string_view text) {
  return width_with(text, kWideA);
}

std::size_t display_width_narrow(std::string_view text) {
  return width_with(text, kWideB);
}

std::string pad_table_cell(std::string_view cell, std::size_t column, std::size_t width) {
  const std::size_t w = display_width_narrow(cell);
  const std::string fill(w < width ? width - w : 0, ' ');
  return column == 0 ? std::string(cell) + fill : fill + std::string(cell);
}

std::string sanitize_record_id(std::string_view text) {
  return map_chars(text, [](std::uint32_t cp) -> std::uint32_t {
    return ascii_alnum(cp) || cp == '-' || cp == '.' || cp == '_' ? cp : '-';
  });
}

std::string slugify_lower(std::string_view text) {
  return map_chars(text, [](std::uint32_t cp) -> std::uint32_t {
    if (cp >= 'A' && cp <= 'Z') return cp - 'A' + 'a';
    return ascii_alnum(cp) ? cp : '-';
  });
}

std::string sanitize_model_name(std::string_view text) {
  return map_chars(text, [](std::uint32_t cp) -> std::uint32_t {
    return ascii_alnum(cp) || cp == '-' || cp == '.' ? cp : '-';
  });
}

std::string keep_alphanumeric(std::string_view text) {
  return map_chars(text, [](std::uint32_t cp) -> std::uint32_t { return ascii_alnum(cp) ? cp : 0; });
}

std::string strip_base64_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') out.push_back(c);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ardvex::records
