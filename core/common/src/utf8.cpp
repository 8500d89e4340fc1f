#include "ardvex/common/utf8.hpp"

namespace ardvex {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto ch = decode_utf8(s, i);
    if (!ch) return false;
    i += ch->length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const auto ch = decode_utf8(s, i)) {
      out.append(s.substr(i, ch->length));
      i += ch->length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::size_t complete_utf8_prefix(std::string_view s) {
  // Only a lead byte among the last three can still be waiting for bytes.
  const std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t need = 1;
    if ((b & 0xE0) == 0xC0) {
      need = 2;
    } else if ((b & 0xF0) == 0xE0) {
      need = 3;
    } else if ((b & 0xF8) == 0xF0) {
      need = 4;
    }
    return need > back ? n - back : n;
  }
  return n;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t unicode_whitespace_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto ch = decode_utf8(s, pos);
  return ch && is_unicode_whitespace(ch->code_point) ? ch->length : 0;
}

std::string_view trim_unicode_ws_start(std::string_view s) {
  std::size_t begin = 0;
  while (const std::size_t len = unicode_whitespace_at(s, begin)) begin += len;
  return s.substr(begin);
}

std::string_view trim_unicode_ws_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // The last character starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(s[start])) --start;
    const std::size_t len = unicode_whitespace_at(s, start);
    if (len == 0 || start + len != end) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode_ws(std::string_view s) {
  return trim_unicode_ws_end(trim_unicode_ws_start(s));
}

}  // namespace ardvex
