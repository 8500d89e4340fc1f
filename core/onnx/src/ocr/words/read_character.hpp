// What a character read on a line is, as the word steps tell letters from
// the marks that close a word.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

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

// A mark of program code that prose does not set against a word: an
// operator, a bracket other than the round ones, an underscore.
inline bool is_code_mark(const std::string& text) {
  if (text.size() != 1) return false;
  constexpr std::string_view kMarks = "[]{}=<>+*/%&|^~\\_#@$";
  return kMarks.find(text[0]) != std::string_view::npos;
}

// What code sets around its names and glyphs: its marks, round brackets
// and digits.
inline bool is_code_glyph(const std::string& text) {
  return is_code_mark(text) || text == "(" || text == ")" ||
         (text.size() == 1 && std::isdigit(static_cast<unsigned char>(text[0])) != 0);
}

}  // namespace ardvex::onnx::ocr
