#include "ocr/words/word_end_marks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/words/line_spaces.hpp"
#include "ocr/words/read_character.hpp"

namespace ardvex::onnx::ocr {
namespace {

// A mark that closes a word and the other classes the recogniser reads it
// as.
struct MarkForms {
  std::string_view latin;
  std::array<std::string_view, 2> others;
};
constexpr std::array<MarkForms, 6> kMarks{{
    {".", {"．", "。"}},
    {",", {"，", "、"}},
    {":", {"：", ""}},
    {";", {"；", ""}},
    {"!", {"！", ""}},
    {"?", {"？", ""}},
}};

// The classes of each mark in `table`.
using MarkClasses = std::array<std::vector<size_t>, kMarks.size()>;

MarkClasses mark_classes(const CharacterTable& table) {
  MarkClasses classes;
  for (size_t m = 0; m < kMarks.size(); ++m) {
    const auto add = [&](std::string_view text) {
      if (text.empty()) return;
      if (const auto k = table.index_of(std::string(text))) classes[m].push_back(*k);
    };
    add(kMarks[m].latin);
    for (const auto text : kMarks[m].others) add(text);
  }
  return classes;
}

// A mark of ASCII punctuation or of the full-width forms read next: the
// word is closed already.
bool is_mark(const std::string& text) {
  if (text.size() == 1)
    return std::ispunct(static_cast<unsigned char>(text[0])) != 0 && !may_close_word(text);
  return std::ranges::any_of(kMarks, [&](const MarkForms& mark) {
    return std::ranges::find(mark.others, std::string_view(text)) != mark.others.end();
  });
}

class Scores {
 public:
  Scores(std::span<const float> scores, const CharacterTable& table)
      : scores_(scores), classes_(table.class_count()), marks_(mark_classes(table)) {}

  size_t columns() const { return scores_.size() / classes_; }
  float blank(size_t t) const { return scores_[t * classes_]; }
  float mark(size_t t, size_t m) const {
    float sum = 0.0f;
    for (const size_t k : marks_[m]) sum += scores_[t * classes_ + k];
    return sum;
  }
  float any_mark(size_t t) const {
    float sum = 0.0f;
    for (size_t m = 0; m < kMarks.size(); ++m) sum += mark(t, m);
    return sum;
  }
  // A blank of half the column's weight needs no look at the other classes.
  bool blank_reads_best(size_t t) const {
    const auto column = scores_.subspan(t * classes_, classes_);
    return column[0] >= 0.5f || std::ranges::max_element(column) == column.begin();
  }
  // The mark whose forms outscore the rest at column t, with its score.
  std::pair<size_t, float> best_mark(size_t t) const {
    std::pair<size_t, float> best{0, mark(t, 0)};
    for (size_t m = 1; m < kMarks.size(); ++m) {
      if (const float s = mark(t, m); s > best.second) best = {m, s};
    }
    return best;
  }

 private:
  std::span<const float> scores_;
  size_t classes_;
  MarkClasses marks_;
};

struct LostMark {
  size_t mark = 0;
  size_t column = 0;
  float score = 0.0f;
};

// The mark columns [from, to) read at least once likelier than none, over
// those of them the blank reads best (the others read something already).
std::optional<LostMark> lost_mark_in(const Scores& scores, size_t from, size_t to) {
  double weight = 0.0;
  std::array<float, kMarks.size()> shares{};
  for (size_t t = from; t < to; ++t) {
    if (!scores.blank_reads_best(t)) continue;
    const double blank = std::max(static_cast<double>(scores.blank(t)), 1e-6);
    weight += std::log1p(static_cast<double>(scores.any_mark(t)) / blank);
    for (size_t m = 0; m < kMarks.size(); ++m) shares[m] += scores.mark(t, m);
  }
  if (weight <= std::numbers::ln2) return std::nullopt;
  const auto mark = static_cast<size_t>(std::ranges::max_element(shares) - shares.begin());
  LostMark lost{mark, from, 0.0f};
  for (size_t t = from; t < to; ++t) {
    if (const float s = scores.mark(t, mark); scores.blank_reads_best(t) && s > lost.score) {
      lost.column = t;
      lost.score = s;
    }
  }
  return lost;
}

// Whether a space follows each character of `read` in `spaced` (its text
// with the spaces put in), or the line ends; empty where the two do not
// match.
std::vector<bool> word_ends(const Recognition& read, const std::string& spaced) {
  const auto put_in = spaces_put_in(read, spaced);
  if (!put_in) return {};
  const auto& characters = read.characters;
  std::vector<bool> ends(characters.size(), false);
  for (size_t i = 0; i < characters.size(); ++i)
    ends[i] = i + 1 == characters.size() || (*put_in)[i + 1] || is_space(characters[i + 1]);
  return ends;
}

// The letters of the word ending at character `last`, lower case; `ends`
// as word_ends gives them.
std::string word_ending_at(const Recognition& read, const std::vector<bool>& ends, size_t last) {
  size_t first = last;
  while (first > 0 && !ends[first - 1] && is_single_letter(read.characters[first - 1].text)) --first;
  std::string word;
  for (size_t i = first; i <= last; ++i) word += read.characters[i].text;
  return in_lower_case(word);
}

}  // namespace

void restore_word_end_marks(Recognition& read, std::span<const float> scores, const CharacterTable& table,
                            const cv::Mat& line, float column_width, const WordList& words) {
  if (table.class_count() == 0 || read.characters.empty()) return;
  const Scores line_scores(scores, table);
  const size_t columns = line_scores.columns();
  // The mark found for each character: a letter it stands for, or one
  // after it.
  std::vector<std::optional<LostMark>> instead(read.characters.size());
  std::vector<std::optional<LostMark>> after(read.characters.size());
  bool found = false;
  for (size_t i = 0; i < read.characters.size(); ++i) {
    const ReadCharacter& c = read.characters[i];
    const ReadCharacter* next = i + 1 < read.characters.size() ? &read.characters[i + 1] : nullptr;
    if (!may_close_word(c.text) || (next && is_mark(next->text)) || c.column >= columns) continue;
    if (is_single_letter(c.text) && i > 0 && is_single_letter(read.characters[i - 1].text)) {
      const auto [mark, score] = line_scores.best_mark(c.column);
      if (score > c.score) {
        instead[i] = LostMark{mark, c.column, score};
        found = true;
        continue;
      }
    }
    // After the line's last character the columns run on over the margin
    // and the picture's edge, where a stop gets some score over the paper
    // itself: a mark is looked for only between two characters.
    if (!next) continue;
    if (auto lost = lost_mark_in(line_scores, c.column + 1, std::min(next->column, columns))) {
      after[i] = lost;
      found = true;
    }
  }
  if (!found) return;
  const std::vector<bool> ends = word_ends(read, text_with_spaces_of_picture(read, line, column_width));
  if (ends.empty()) return;
  std::vector<ReadCharacter> out;
  bool changed = false;
  for (size_t i = 0; i < read.characters.size(); ++i) {
    const ReadCharacter& c = read.characters[i];
    if (instead[i] && ends[i]) {
      const std::string word = word_ending_at(read, ends, i);
      const std::string shorter = word.substr(0, word.size() - 1);
      if (shorter.size() >= 2 && words.contains(shorter) && !words.contains(word)) {
        out.push_back({std::string(kMarks[instead[i]->mark].latin), c.column, instead[i]->score});
        changed = true;
        continue;
      }
    }
    out.push_back(c);
    if (after[i] && ends[i]) {
      out.push_back({std::string(kMarks[after[i]->mark].latin), after[i]->column, after[i]->score});
      changed = true;
    }
  }
  if (!changed) return;
  read.characters = std::move(out);
  spell_from_characters(read);
}

}  // namespace ardvex::onnx::ocr
