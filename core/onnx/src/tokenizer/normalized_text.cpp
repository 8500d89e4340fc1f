#include "tokenizer/normalized_text.hpp"

#include <algorithm>

#include "ardvex/common/utf8.hpp"

namespace ardvex::onnx {

std::optional<NormalizedText> NormalizedText::from_utf8(std::string_view text) {
  NormalizedText out;
  out.chars.reserve(text.size());
  out.origin.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode_utf8(text, pos);
    if (!c) return std::nullopt;
    out.chars.push_back(c->code_point);
    out.origin.push_back({pos, pos + c->length});
    pos += c->length;
  }
  return out;
}

NormalizedText NormalizedText::slice(CharRange range) const {
  NormalizedText out;
  out.chars = chars.substr(range.begin, range.size());
  out.origin.assign(origin.begin() + static_cast<std::ptrdiff_t>(range.begin),
                    origin.begin() + static_cast<std::ptrdiff_t>(range.end));
  return out;
}

std::string NormalizedText::utf8(CharRange range, std::vector<std::size_t>* starts) const {
  std::string out;
  if (starts != nullptr) starts->clear();
  for (std::size_t i = range.begin; i < range.end; ++i) {
    if (starts != nullptr) starts->push_back(out.size());
    append_utf8(out, chars[i]);
  }
  if (starts != nullptr) starts->push_back(out.size());
  return out;
}

ByteSpan NormalizedText::origin_of(CharRange range) const {
  ByteSpan span = origin[range.begin];
  for (std::size_t i = range.begin + 1; i < range.end; ++i) {
    span.begin = std::min(span.begin, origin[i].begin);
    span.end = std::max(span.end, origin[i].end);
  }
  return span;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t char_at_byte(const std::vector<std::size_t>& starts, std::size_t byte) {
  const auto it = std::lower_bound(starts.begin(), starts.end(), byte);
  return static_cast<std::size_t>(it - starts.begin());
}

}  // namespace ardvex::onnx
