// Text under normalisation, one code point at a time, each remembering the
// bytes of the original text it came from. Characters that a step inserts,
// expands or merges take the origin of the characters they replace, so every
// token found later maps back to a byte range of the caller's text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/onig_regex.hpp"

namespace ardvex::onnx {

// Character indices [begin, end) into a NormalizedText.
struct CharRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
  bool empty() const { return end == begin; }
};

struct NormalizedText {
  std::u32string chars;
  std::vector<ByteSpan> origin;  // one per character

  // Nothing when `text` is not valid UTF-8.
  static std::optional<NormalizedText> from_utf8(std::string_view text);

  NormalizedText slice(CharRange range) const;
  CharRange whole() const { return {0, chars.size()}; }

  // The UTF-8 form of `range`; `starts`, when given, receives the byte
  // offset of each character and then the total length.
  std::string utf8(CharRange range, std::vector<std::size_t>* starts = nullptr) const;

  // The original bytes behind `range` (which must not be empty).
  ByteSpan origin_of(CharRange range) const;
};

void append_utf8(std::string& out, char32_t c);

// The character index of byte offset `byte` in `starts` (see utf8()).
std::size_t char_at_byte(const std::vector<std::size_t>& starts, std::size_t byte);

}  // namespace ardvex::onnx
