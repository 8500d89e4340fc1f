#include "ocr/words/code_glyphs.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "ardvex/common/utf8.hpp"
#include "ocr/words/read_character.hpp"

namespace ardvex::onnx::ocr {
namespace {

// Chinese, Japanese and Korean characters, their marks and their
// full-width forms aside.
bool is_east_asian(const std::string& text) {
  if (text.empty()) return false;
  const char32_t c = decode_utf8_lossy(text, 0).code_point;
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
  const std::vector<CharacterSpan> words = words_between_spaces(characters);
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
