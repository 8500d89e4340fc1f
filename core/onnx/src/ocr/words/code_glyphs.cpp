#include "ocr/words/code_glyphs.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "ocr/words/read_character.hpp"

namespace ardvex::onnx::ocr {
namespace {

// The first code point of UTF-8 `text`; 0 when it is not well formed.
char32_t code_point_of(const std::string& text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return lead;
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() < length) return 0;
  char32_t point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

// Chinese, Japanese and Korean characters, their marks and their
// full-width forms aside.
bool is_east_asian(const std::string& text) {
  const char32_t c = code_point_of(text);
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kLatinBrackets{{
    {"（", "("},
    {"）", ")"},
}};

// A line with this many code marks is code: a word of strokes beside one
// word of code ("k < n ll x[j]") is a bar.
constexpr size_t kCodeMarksOfALine = 2;

bool is_stroke(const std::string& text) {
  return text == "l" || text == "I" || text == "|";
}

// Whether characters [from, to) hold a code mark or a digit.
bool holds_code(const std::vector<ReadCharacter>& characters, size_t from, size_t to) {
  return std::any_of(characters.begin() + static_cast<std::ptrdiff_t>(from),
                     characters.begin() + static_cast<std::ptrdiff_t>(to),
                     [](const ReadCharacter& c) { return is_code_glyph(c.text); });
}

}  // namespace

void mend_code_glyphs(Recognition& read, std::span<const float> scores, const CharacterTable& table) {
  auto& characters = read.characters;
  bool changed = false;
  if (std::none_of(characters.begin(), characters.end(),
                   [](const ReadCharacter& c) { return is_east_asian(c.text); })) {
    for (auto& c : characters) {
      for (const auto& [wide, latin] : kLatinBrackets) {
        if (c.text != wide) continue;
        c.text = latin;
        changed = true;
      }
    }
  }
  // The words between spaces, as [from, to) of the characters.
  std::vector<std::pair<size_t, size_t>> words;
  for (size_t i = 0; i < characters.size();) {
    if (is_space(characters[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < characters.size() && !is_space(characters[end])) ++end;
    words.emplace_back(i, end);
    i = end;
  }
  const auto bar = table.index_of("|");
  const size_t classes = table.class_count();
  const auto bar_seen = [&](const ReadCharacter& c) {
    return bar && (c.column + 1) * classes <= scores.size() && scores[c.column * classes + *bar] >= kBarSeen;
  };
  const auto code_marks = static_cast<size_t>(std::count_if(
      characters.begin(), characters.end(), [](const ReadCharacter& c) { return is_code_mark(c.text); }));
  for (size_t w = 1; w + 1 < words.size(); ++w) {
    const auto [from, to] = words[w];
    if (to - from > 2) continue;
    const auto stroke = [&](const ReadCharacter& c) { return is_stroke(c.text) && bar_seen(c); };
    if (!std::all_of(characters.begin() + static_cast<std::ptrdiff_t>(from),
                     characters.begin() + static_cast<std::ptrdiff_t>(to), stroke))
      continue;
    const bool code_before = holds_code(characters, words[w - 1].first, words[w - 1].second);
    const bool code_after = holds_code(characters, words[w + 1].first, words[w + 1].second);
    if (!(code_before && code_after) && !((code_before || code_after) && code_marks >= kCodeMarksOfALine))
      continue;
    for (size_t i = from; i < to; ++i) {
      if (characters[i].text == "|") continue;
      characters[i].text = "|";
      changed = true;
    }
  }
  if (changed) spell_from_characters(read);
}

}  // namespace ardvex::onnx::ocr
