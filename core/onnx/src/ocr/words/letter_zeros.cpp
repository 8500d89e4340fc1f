#include "ocr/words/letter_zeros.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "ocr/words/read_character.hpp"

namespace ardvex::onnx::ocr {
namespace {

bool is_zero(const ReadCharacter& c) {
  return c.text == "0";
}

bool is_small_letter(const ReadCharacter& c) {
  return is_single_letter(c.text) && std::islower(static_cast<unsigned char>(c.text[0])) != 0;
}

bool is_hex_letter(const ReadCharacter& c) {
  return is_single_letter(c.text) && std::isxdigit(static_cast<unsigned char>(c.text[0])) != 0;
}

// Whether the word of characters [from, to) is letters and zeros alone,
// two letters at least, not all of them hexadecimal digits, and not a
// number's prefix ("0x", "0b", "0o").
bool is_word_with_zeros(const std::vector<ReadCharacter>& characters, size_t from, size_t to) {
  size_t letters = 0;
  bool all_hex = true;
  for (size_t i = from; i < to; ++i) {
    const std::string& text = characters[i].text;
    if (text.size() == 1 && std::isdigit(static_cast<unsigned char>(text[0])) != 0 && text != "0") return false;
    if (!is_single_letter(text)) continue;
    ++letters;
    all_hex = all_hex && is_hex_letter(characters[i]);
  }
  if (letters < 2 || all_hex) return false;
  if (to - from >= 2 && is_zero(characters[from])) {
    const char second = static_cast<char>(std::tolower(static_cast<unsigned char>(characters[from + 1].text[0])));
    if (second == 'x' || second == 'b' || second == 'o') return false;
  }
  return true;
}

}  // namespace

void read_zeros_among_letters(Recognition& read, std::span<const float> scores, const CharacterTable& table) {
  auto& characters = read.characters;
  const size_t classes = table.class_count();
  const auto score_of = [&](const char* text, size_t column) {
    const auto index = table.index_of(text);
    if (!index || (column + 1) * classes > scores.size()) return 0.0f;
    return scores[column * classes + *index];
  };
  bool changed = false;
  for (const auto& [from, to] : words_between_spaces(characters)) {
    if (is_word_with_zeros(characters, from, to)) {
      for (size_t i = from; i < to; ++i) {
        if (!is_zero(characters[i])) continue;
        const bool small_before = i > from && is_small_letter(characters[i - 1]);
        const bool small_after = i + 1 < to && is_small_letter(characters[i + 1]);
        if (!small_before && !small_after) continue;
        const float small = score_of("o", characters[i].column);
        const float capital = score_of("O", characters[i].column);
        const bool starts_word = i == from || !is_single_letter(characters[i - 1].text);
        const bool as_capital = capital != small ? capital > small && !small_before : starts_word;
        characters[i].text.assign(1, as_capital ? 'O' : 'o');
        changed = true;
      }
    }
  }
  if (changed) spell_from_characters(read);
}

}  // namespace ardvex::onnx::ocr
