#include "text_util.hpp"

namespace ardvex::llamacpp::text {

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const Utf8Char ch = decode_utf8_lossy(s, i);
    if (is_unicode_whitespace(ch.code_point)) {
      if (i > start) pieces.push_back(s.substr(start, i - start));
      start = i + ch.length;
    }
    i += ch.length;
  }
  if (start < s.size()) pieces.push_back(s.substr(start));
  return pieces;
}


}  // namespace ardvex::llamacpp::text
