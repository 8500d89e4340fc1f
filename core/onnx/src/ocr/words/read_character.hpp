// What a character read on a line is, as the word steps tell letters from
// the marks that close a word.
#pragma once

#include <cctype>
#include <string>

namespace ardvex::onnx::ocr {

// One Latin letter.
inline bool is_single_letter(const std::string& text) {
  return text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0])) != 0;
}

// Whether a mark may close the word `text` ends: after a letter, a digit or
// a closing bracket or quote.
inline bool may_close_word(const std::string& text) {
  if (text.size() != 1) return false;
  const auto c = static_cast<unsigned char>(text[0]);
  return std::isalnum(c) != 0 || c == ')' || c == ']' || c == '"' || c == '\'';
}

}  // namespace ardvex::onnx::ocr
