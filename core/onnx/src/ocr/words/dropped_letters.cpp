#include "ocr/words/dropped_letters.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

struct Candidate {
  size_t label = 0;
  double weight = 0.0;  // the log of how much likelier reading it is than only blanks
  size_t column = 0;    // where it scores best
  float score = 0.0f;
};

// Anything but a space or a mark of ASCII punctuation: a space is found in
// the picture's gaps, and a lone mark of a speck is told from the text's own
// by its score, which a mark put back here would not have earned.
bool is_neither_space_nor_mark(const std::string& text) {
  return !(text.size() == 1 && !std::isalnum(static_cast<unsigned char>(text[0])));
}

// Whether the blank scores best in each column; a blank of half the
// column's weight or more needs no look at the other classes.
std::vector<bool> blank_columns(std::span<const float> scores, size_t columns, size_t classes) {
  std::vector<bool> blank(columns);
  for (size_t t = 0; t < columns; ++t) {
    const auto column = scores.subspan(t * classes, classes);
    blank[t] = column[0] >= 0.5f ||
               std::ranges::none_of(column.subspan(1), [&](float score) { return score > column[0]; });
  }
  return blank;
}

// No letter can outweigh the blanks of columns [from, to) when they read only
// blanks with at least half the weight: a letter's weight in a column,
// log(1 + c / blank), is at most −log(blank).
bool blanks_are_sure(std::span<const float> scores, size_t classes, size_t from, size_t to) {
  double blanks = 1.0;
  for (size_t t = from; t < to; ++t) blanks *= scores[t * classes];
  return blanks >= 0.5;
}

// The letter most worth reading in columns [from, to), all of which read the
// blank best. With only the blank and letter c in play, the columns read c
// at least once with weight Π(blank + c) − Π blank, and never with Π blank:
// c is worth reading when Π(1 + c / blank) exceeds 2.
std::optional<Candidate> likeliest_letter(std::span<const float> scores, size_t classes, size_t from,
                                          size_t to, const CharacterTable& table) {
  std::vector<Candidate> weighed;
  for (size_t t = from; t < to; ++t) {
    const auto column = scores.subspan(t * classes, classes);
    // The other classes share less than any one weighed needs.
    if (column[0] > 1.0f - kLeastDroppedLetterScore) continue;
    const double blank = std::max(static_cast<double>(column[0]), 1e-6);
    for (size_t c = 1; c < classes; ++c) {
      if (column[c] < kLeastDroppedLetterScore || !is_neither_space_nor_mark(table.at(c))) continue;
      auto at = std::ranges::find(weighed, c, &Candidate::label);
      if (at == weighed.end()) at = weighed.insert(weighed.end(), Candidate{c});
      at->weight += std::log1p(column[c] / blank);
      if (column[c] > at->score) at->column = t, at->score = column[c];
    }
  }
  const auto best = std::ranges::max_element(weighed, {}, &Candidate::weight);
  if (best == weighed.end() || best->weight <= std::numbers::ln2) return std::nullopt;
  return *best;
}

}  // namespace

void restore_dropped_letters(Recognition& read, std::span<const float> scores, size_t columns,
                             const CharacterTable& table) {
  const size_t classes = table.class_count();
  if (classes < 2 || scores.size() < columns * classes) return;
  std::vector<ReadCharacter> characters;
  characters.reserve(read.characters.size());
  size_t next = 0;  // the first character of read.characters not yet passed
  bool restored = false;
  const std::vector<bool> blank = blank_columns(scores, columns, classes);
  for (size_t t = 0; t < columns;) {
    if (!blank[t]) {
      ++t;
      continue;
    }
    size_t end = t;
    while (end < columns && blank[end]) ++end;
    if (blanks_are_sure(scores, classes, t, end)) {
      t = end;
      continue;
    }
    while (next < read.characters.size() && read.characters[next].column < t)
      characters.push_back(read.characters[next++]);
    const auto letter = likeliest_letter(scores, classes, t, end, table);
    const auto is_beside = [&](const std::string& text) {
      return (!characters.empty() && characters.back().text == text) ||
             (next < read.characters.size() && read.characters[next].text == text);
    };
    if (letter && !is_beside(table.at(letter->label))) {
      characters.push_back({table.at(letter->label), letter->column, letter->score});
      restored = true;
    }
    t = end;
  }
  if (!restored) return;
  while (next < read.characters.size()) characters.push_back(read.characters[next++]);
  read.characters = std::move(characters);
  spell_from_characters(read);
}

}  // namespace ardvex::onnx::ocr
