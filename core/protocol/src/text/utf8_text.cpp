#include "text/utf8_text.hpp"

#include "ardvex/common/utf8.hpp"

namespace ardvex::protocol::text {
namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::size_t whitespace_at(std::string_view s, std::size_t pos) {
  return unicode_whitespace_at(s, pos);
}

std::string_view trim_start(std::string_view s) {
  return trim_unicode_ws_start(s);
}

std::string_view trim_end(std::string_view s) {
  return trim_unicode_ws_end(s);
}

std::string_view trim(std::string_view s) {
  return trim_unicode_ws(s);
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  if (pos == 0 || pos >= s.size()) return pos <= s.size();
  return !is_continuation(static_cast<unsigned char>(s[pos]));
}

std::size_t floor_char_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  while (pos > 0 && !is_char_boundary(s, pos)) --pos;
  return pos;
}

std::size_t complete_prefix_length(std::string_view s) {
  return complete_utf8_prefix(s);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace ardvex::protocol::text
