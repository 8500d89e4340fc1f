#include "parsers/ocr_blocks.hpp"

#include <string>

#include "text/utf8_text.hpp"

namespace ardvex::protocol::ocr {

void push_text_piece(std::vector<OcrBlock>& blocks, std::string_view piece) {
  auto trimmed = text::trim(piece);
  if (!trimmed.empty()) blocks.emplace_back(std::string(trimmed));
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_case_insensitive_at(std::string_view text, std::size_t pos, std::string_view pattern) {
  if (pos > text.size() || text.size() - pos < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (ascii_lower(text[pos + i]) != ascii_lower(pattern[i])) return false;
  }
  return true;
}

PatternMatch find_first_ascii_case_insensitive(std::string_view text, std::size_t from,
                                               std::initializer_list<std::string_view> patterns) {
  for (std::size_t pos = from; pos < text.size(); ++pos) {
    for (auto pattern : patterns) {
      if (equals_ascii_case_insensitive_at(text, pos, pattern)) return {pos, pattern.size()};
    }
  }
  for (auto pattern : patterns) {
    if (pattern.empty() && from <= text.size()) return {from, 0};
  }
  return {};
}

}  // namespace ardvex::protocol::ocr
