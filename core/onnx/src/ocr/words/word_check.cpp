#include "ocr/words/word_check.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ocr/reading/ctc_score.hpp"
#include "ocr/words/line_spaces.hpp"
#include "ocr/words/read_character.hpp"

namespace ardvex::onnx::ocr {
namespace {

// Words this long or longer are seldom in the list in the form read
// (compounds, names), and are left alone.
constexpr size_t kLongestWordChecked = 20;
constexpr double kNoLikelihood = -1e300;

bool is_apostrophe(const std::string& text) {
  return text == "'";
}

// What may stand against a word without making it part of something else
// (a number, a word of another script).
bool is_plain_mark(const std::string& text) {
  return text.size() == 1 && std::ispunct(static_cast<unsigned char>(text[0])) != 0;
}

// Whether `text`, in the case it is read or written, is a word. The list
// holds every letter of the alphabet on its own, but a lone letter in
// English prose is "a", "I" or "O" ("i" only ever in capital); another one
// is most often what is left of a word the blur thinned ("t" or "R" for
// "it").
bool is_word(const WordList& words, const std::string& text) {
  if (text.size() == 1) return text == "a" || text == "A" || text == "I" || text == "o" || text == "O";
  return words.contains(in_lower_case(text));
}

}  // namespace

bool is_listed_as_read(const WordList& words, const std::string& word) {
  if (word.empty()) return false;
  // A name read in lower case ("al" for "all") is not the name.
  const bool lower_case = std::islower(static_cast<unsigned char>(word[0])) != 0;
  return is_word(words, word) && !(lower_case && words.is_name(in_lower_case(word)));
}

namespace {

// Whether a letter the reading lacks is one the recogniser saw: its class
// scores `least` or more in some column of [from, to].
using LetterSeen = std::function<bool(char letter, size_t from, size_t to, float least)>;

// Whether `candidate` changes only letters of the reading (characters
// [first, last] of `read`, read over columns [from, to)) that the
// recogniser doubted: the least-cost alignment of the two words changes
// none read with kSureLetter, drops none read with kPresentLetter, and puts
// in only letters it saw, or a letter doubling one it read unsurely (a
// blur runs the two strokes of "ll" into one it reads once, leaving the
// second a little score beside it). `letters_lost`: the reading is what is
// left of a word, and letters may be put in anywhere.
bool changes_only_doubted_letters(const Recognition& read, size_t first, size_t last, size_t from,
                                  size_t to, const std::string& candidate, const LetterSeen& seen,
                                  bool letters_lost) {
  const size_t n = last - first + 1;
  const size_t m = candidate.size();
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  const auto letter = [&](size_t i) { return lower(read.characters[first + i].text[0]); };
  const auto same = [&](size_t i, size_t j) { return letter(i) == lower(candidate[j]); };
  std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i) cost[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) cost[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j)
      cost[i][j] = std::min(
          {cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
  // A letter put in between reading letters i - 1 and i (either may be
  // past the word's ends).
  const auto column_of = [&](size_t k) { return read.characters[first + k].column; };
  const auto may_put_in = [&](char put, size_t i) {
    if (letters_lost) return true;
    // Reading letter k, the columns beside its own, up to its neighbours',
    // giving it some score where it was read unsurely, and holding it
    // where it was read surely: two strokes run into one.
    const auto doubles = [&](size_t k) {
      if (letter(k) != lower(put)) return false;
      const size_t before = k > 0 ? column_of(k - 1) + 1 : from;
      const size_t after = k + 1 < n ? column_of(k + 1) : to;
      const size_t own = column_of(k);
      if (read.characters[first + k].score < kSureLetter)
        return (before < own && seen(put, before, own - 1, kDoubledLetterSeen)) ||
               (own + 1 < after && seen(put, own + 1, after - 1, kDoubledLetterSeen));
      size_t held_from = own, held_to = own;
      while (held_from > before && seen(put, held_from - 1, held_from - 1, kDoubledLetterHeld)) --held_from;
      while (held_to + 1 < after && seen(put, held_to + 1, held_to + 1, kDoubledLetterHeld)) ++held_to;
      return held_to - held_from + 1 >= kDoubledLetterColumns;
    };
    if ((i > 0 && doubles(i - 1)) || (i < n && doubles(i))) return true;
    // A neighbour's own column tells of the letter only when it is another
    // letter (the "l" an "i" of "Aice" was read over); the same letter's
    // column shows the one read.
    size_t left = from, right = to > 0 ? to - 1 : 0;
    if (i > 0) left = read.characters[first + i - 1].column + (letter(i - 1) == lower(put) ? 1 : 0);
    if (i < n) {
      const size_t column = read.characters[first + i].column;
      if (letter(i) != lower(put)) right = column;
      else if (column == 0) return false;
      else right = column - 1;
    }
    return left <= right && seen(put, left, right, kSeenLetter);
  };
  // Walk back, preferring the steps that leave sure letters in place.
  size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && same(i - 1, j - 1) && cost[i][j] == cost[i - 1][j - 1]) {
      --i;
      --j;
      continue;
    }
    if (j > 0 && cost[i][j] == cost[i][j - 1] + 1) {
      if (!may_put_in(candidate[j - 1], i)) return false;
      --j;
      continue;
    }
    const float score = read.characters[first + i - 1].score;
    const bool changed = j > 0 && cost[i][j] == cost[i - 1][j - 1] + 1;
    if (score >= (changed ? kSureLetter : kPresentLetter)) return false;
    if (changed) {
      --i;
      --j;
      continue;
    }
    --i;
  }
  return true;
}

// `candidate` without the second "l" of a pair when it is `word` (lower
// case) with one of its "l"s doubled; else as it is. The two strokes of
// "ll" stand closer than any other letters of Latin print, and a blur runs
// them into one the recogniser reads once ("shal", "wil", "faling"), its
// scores giving the second too little for a column of its own: scored as
// read, the listed word is as likely as the reading, and still has to lead
// the other listed words, and a listed reading by how much commoner it is.
// Only a pair whose one "l" was read unsurely is asked about at all
// (changes_only_doubted_letters).
std::string without_doubled_l(const std::string& candidate, const std::string& word) {
  if (candidate.size() != word.size() + 1) return candidate;
  for (size_t k = 0; k + 1 < candidate.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(candidate[k])) != 'l' ||
        std::tolower(static_cast<unsigned char>(candidate[k + 1])) != 'l')
      continue;
    std::string shorter = candidate.substr(0, k) + candidate.substr(k + 1);
    if (in_lower_case(shorter) == word) return shorter;
  }
  return candidate;
}

// A lone glyph that is no word is a short word run into one shape ("R",
// "t" or "k" for "it"): it is weighed against the words two letters away.
int edits_allowed(size_t letters, bool listed) {
  return letters == 1 && !listed ? 2 : letters <= 3 ? 1 : 2;
}

// `word` in the case the reading (characters [first, last] of `read`)
// shows: a capital first letter, or all capitals for a word read in
// capitals but for letters read unsurely ("MARMAiADE").
std::string in_case_of(std::string word, const Recognition& read, size_t first, size_t last) {
  const auto letters = std::span(read.characters).subspan(first, last - first + 1);
  const bool capital = std::isupper(static_cast<unsigned char>(letters[0].text[0])) != 0;
  const auto is_capital = [](const auto& c) {
    return std::isupper(static_cast<unsigned char>(c.text[0])) != 0;
  };
  const auto sure_small = [](const auto& c) {
    return c.score >= kSureLetter && std::islower(static_cast<unsigned char>(c.text[0])) != 0;
  };
  const bool all_capitals =
      std::ranges::count_if(letters, is_capital) >= 2 && std::ranges::none_of(letters, sure_small);
  if (all_capitals) {
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (capital) {
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  }
  return word;
}

std::string with_first_case_turned(std::string word) {
  const auto c = static_cast<unsigned char>(word[0]);
  word[0] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
  return word;
}

class LineScores {
 public:
  LineScores(std::span<const float> scores, size_t columns, const CharacterTable& table)
      : scores_(scores), columns_(columns), table_(table) {}

  size_t columns() const { return columns_; }

  // The last column the character read at `column` holds: its class stays
  // the best for a few columns.
  size_t end_of_hold(size_t column) const {
    const size_t held = best_at(column);
    while (column + 1 < columns_ && best_at(column + 1) == held) ++column;
    return column;
  }

  // The log probability of `text` over columns [from, to); nothing when a
  // letter of it is not among the recogniser's classes.
  std::optional<double> likelihood(const std::string& text, size_t from, size_t to) const {
    std::vector<size_t> labels;
    for (char c : text) {
      const auto index = table_.index_of(std::string(1, c));
      if (!index) return std::nullopt;
      labels.push_back(*index);
    }
    return ctc_log_probability(scores_, table_.class_count(), from, to, labels);
  }

  // Whether `letter`'s class scores `least` or more in some column of
  // [from, to].
  bool letter_scores(char letter, size_t from, size_t to, float least) const {
    const auto index = table_.index_of(std::string(1, letter));
    if (!index) return false;
    for (size_t column = from; column <= to && column < columns_; ++column)
      if (scores_[column * table_.class_count() + *index] >= least) return true;
    return false;
  }

  // Whether each of columns [from, to) gives its best class `least` or more.
  bool read_surely(size_t from, size_t to, float least) const {
    for (size_t column = from; column < to; ++column) {
      const auto scores = scores_.subspan(column * table_.class_count(), table_.class_count());
      if (std::ranges::max(scores) < least) return false;
    }
    return true;
  }

 private:
  size_t best_at(size_t column) const {
    const auto scores = scores_.subspan(column * table_.class_count(), table_.class_count());
    return static_cast<size_t>(std::ranges::max_element(scores) - scores.begin());
  }

  std::span<const float> scores_;
  size_t columns_;
  const CharacterTable& table_;
};

// How much less likely (natural log) a word of `rarity` is than one of the
// commonest words: words taken as ranked by how common they are, each about
// as likely as one over its rank (Zipf), a class's words at the geometric
// middle of the ranks it spans.
double rarity_prior(const WordList& words, int rarity) {
  const auto middle_rank = [&](int r) {
    const double up_to = static_cast<double>(std::max<size_t>(words.words_up_to(r), 1));
    const double before = static_cast<double>(std::max<size_t>(words.words_up_to(r - 1), 1));
    return std::sqrt(up_to * before);
  };
  return -kRarityWeight * std::log(middle_rank(rarity) / middle_rank(kCommonest));
}

bool is_capital(char c) {
  return std::isupper(static_cast<unsigned char>(c)) != 0;
}

// The listed word that replaces the letters read in characters [first,
// last], if one does. `in_sentence`: the word follows a lower-case word
// with no mark between that ends a sentence.
std::optional<std::string> listed_word_for(const Recognition& read, size_t first, size_t last,
                                           bool in_sentence, const LineScores& scores,
                                           const WordList& words) {
  std::string reading;
  for (size_t i = first; i <= last; ++i) reading += read.characters[i].text;
  const std::string word = in_lower_case(reading);
  if (word.size() >= kLongestWordChecked) return std::nullopt;
  const bool listed = is_listed_as_read(words, reading);
  const size_t from = first == 0 ? 0 : scores.end_of_hold(read.characters[first - 1].column) + 1;
  const size_t to = last + 1 < read.characters.size() ? read.characters[last + 1].column : scores.columns();
  // A listed word whose every column was read surely, letters and blanks
  // alike, has nothing to give way on.
  if (listed && scores.read_surely(from, to, kSureLetter)) return std::nullopt;
  const auto as_read = scores.likelihood(reading, from, to);
  if (!as_read) return std::nullopt;
  const double rarest = rarity_prior(words, 255);
  const double reading_score =
      listed ? *as_read + rarity_prior(words, words.rarity_of(word).value_or(kCommonest))
             : *as_read + rarest - kListedWordMargin;
  // A lone glyph that is no word is what is left of one: the letters it
  // lost are put back on the scores' word alone.
  // On a line read unsurely, blur and noise took letters without leaving
  // the recogniser's scores a trace of them: there the scores' word alone
  // puts them back.
  const bool letters_lost = (word.size() == 1 && !listed) || read.confidence < kSurelyReadLine;
  const LetterSeen seen = [&](char letter, size_t left, size_t right, float least) {
    const auto small = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    const auto capital = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return scores.letter_scores(small, left, right, least) || scores.letter_scores(capital, left, right, least);
  };
  // Of the listed words near the reading, the likeliest in either case of
  // its first letter; the word after it tells how clearly it leads.
  std::optional<std::string> best;
  double best_likelihood = kNoLikelihood;
  double runner_up = listed ? reading_score : kNoLikelihood;
  for (const auto& near : words.near(word, edits_allowed(word.size(), listed))) {
    if (listed && near.word == word) continue;
    const std::string cased = in_case_of(near.word, read, first, last);
    const double prior = rarity_prior(words, near.rarity);
    for (const std::string& candidate : {cased, with_first_case_turned(cased)}) {
      if (near.name && std::islower(static_cast<unsigned char>(candidate[0])) != 0) continue;
      if (!is_word(words, candidate) || !changes_only_doubted_letters(read, first, last, from, to, candidate, seen,
                                                                    letters_lost))
        continue;
      // A lone letter read surely keeps its case: a small "i" read clearly
      // is a numeral or the rest of a word, not "I".
      if (word.size() == 1 && candidate.size() == 1 && candidate != reading &&
          read.characters[first].score >= kSureLetter)
        continue;
      const auto likelihood = scores.likelihood(without_doubled_l(candidate, word), from, to);
      if (!likelihood) continue;
      const size_t dropped = word.size() - std::min(word.size(), candidate.size());
      const double score = *likelihood + prior - kDroppedLetterCost * static_cast<double>(dropped);
      if (score > best_likelihood) {
        if (!best || in_lower_case(*best) != near.word) runner_up = std::max(runner_up, best_likelihood);
        best_likelihood = score;
        best = candidate;
      } else if (in_lower_case(*best) != near.word) {
        runner_up = std::max(runner_up, score);
      }
    }
  }
  const bool replaced = best && best_likelihood >= reading_score && best_likelihood - runner_up >= kClearLead;
  if (!replaced && !listed) return std::nullopt;
  // Inside a sentence a capital starts a name, seldom a word the list
  // holds: where the recogniser doubted the first letter of a word it read
  // doubtfully, the word is taken in lower case unless its scores clearly
  // favour the capital ("Ignorant", "By"). Words the list lacks, capitals
  // read surely, and a word whose other letters are all read at
  // kPresentLetter or more, doubted only in its capital's case (which
  // letters like "W" show only by their size), keep their case.
  const std::string chosen = replaced ? *best : reading;
  const size_t after_first = scores.end_of_hold(read.characters[first].column) + 1;
  const size_t end_of_letters = scores.end_of_hold(read.characters[last].column) + 1;
  const bool doubtful_case = in_sentence && chosen.size() >= 2 && is_capital(chosen[0]) &&
                             !is_capital(chosen[1]) && read.characters[first].score < kSureLetter &&
                             (replaced || !scores.read_surely(after_first, end_of_letters, kPresentLetter));
  if (doubtful_case) {
    const std::string lowered = with_first_case_turned(chosen);
    const auto as_capital = scores.likelihood(without_doubled_l(chosen, word), from, to);
    const auto as_lower = scores.likelihood(without_doubled_l(lowered, word), from, to);
    if (as_capital && as_lower && *as_lower > *as_capital - kCapitalInSentence) return lowered;
  }
  if (!replaced) return std::nullopt;
  return best;
}

}  // namespace

CheckedText words_checked(const Recognition& read, const std::string& spaced, std::span<const float> scores,
                          size_t columns, const CharacterTable& table, const WordList& words) {
  const auto& characters = read.characters;
  const auto put_in = spaces_put_in(read, spaced);
  if (!put_in) return {spaced, {}};
  const std::vector<bool>& space_before = *put_in;

  const LineScores line(scores, columns, table);
  std::vector<std::string> pieces;
  for (const auto& c : characters) pieces.push_back(c.text);
  // Whether character i stands against the one before it.
  const auto joined = [&](size_t i) {
    return i > 0 && !space_before[i] && !is_space(characters[i]) && !is_space(characters[i - 1]);
  };
  // Whether the last character before character i, spaces aside, is a
  // lower-case letter or a comma: i is inside a sentence.
  const auto follows_lower_case_word = [&](size_t i) {
    while (i > 0 && is_space(characters[i - 1])) --i;
    if (i == 0) return false;
    const std::string& before = characters[i - 1].text;
    return before == "," || (before.size() == 1 && std::islower(static_cast<unsigned char>(before[0])) != 0);
  };
  // The nearest character before i (or after it), spaces aside; none at
  // the line's ends.
  const auto nearest_before = [&](size_t i) -> const std::string* {
    while (i > 0 && is_space(characters[i - 1])) --i;
    return i == 0 ? nullptr : &characters[i - 1].text;
  };
  const auto nearest_after = [&](size_t i) -> const std::string* {
    while (i + 1 < characters.size() && is_space(characters[i + 1])) ++i;
    return i + 1 == characters.size() ? nullptr : &characters[i + 1].text;
  };
  // Whether characters [first, last] are a name or a glyph of code, not a
  // word of prose: set against a code mark ("b[i]", "parse_tel"), called
  // ("len("), or between code's marks, brackets and digits ("(a ==").
  const auto in_code = [&](size_t first, size_t last) {
    const bool after_mark = joined(first) && is_code_mark(characters[first - 1].text);
    const bool before_mark = last + 1 < characters.size() && joined(last + 1) &&
                             (is_code_mark(characters[last + 1].text) || characters[last + 1].text == "(");
    const std::string* before = nearest_before(first);
    const std::string* after = nearest_after(last);
    return after_mark || before_mark || (before && after && is_code_glyph(*before) && is_code_glyph(*after));
  };
  for (size_t first = 0; first < characters.size();) {
    if (!is_single_letter(characters[first].text)) {
      ++first;
      continue;
    }
    // A word: letters, with apostrophes inside ("don't"), up to a space or
    // a mark.
    size_t last = first;
    while (last + 1 < characters.size() && joined(last + 1) &&
           (is_single_letter(characters[last + 1].text) || is_apostrophe(characters[last + 1].text))) {
      ++last;
    }
    while (is_apostrophe(characters[last].text)) --last;
    const bool stands_alone =
        (!joined(first) || is_plain_mark(characters[first - 1].text)) &&
        (last + 1 == characters.size() || !joined(last + 1) || is_plain_mark(characters[last + 1].text));
    if (stands_alone && !in_code(first, last)) {
      if (auto word = listed_word_for(read, first, last, follows_lower_case_word(first), line, words)) {
        pieces[first] = std::move(*word);
        for (size_t i = first + 1; i <= last; ++i) pieces[i].clear();
      }
    }
    first = last + 1;
  }
  CheckedText checked;
  std::string& text = checked.text;
  for (size_t i = 0; i < characters.size(); ++i) {
    if (space_before[i]) text += ' ';
    const bool starts_word =
        !is_space(characters[i]) && (i == 0 || space_before[i] || is_space(characters[i - 1]));
    if (starts_word) checked.words.push_back({text.size(), 0, characters[i].column, characters[i].column});
    text += pieces[i];
    if (!is_space(characters[i])) {
      CheckedWord& word = checked.words.back();
      word.length = text.size() - word.offset;
      word.last_column = characters[i].column;
    }
  }
  return checked;
}

std::string text_with_words_checked(const Recognition& read, const std::string& spaced,
                                    std::span<const float> scores, size_t columns,
                                    const CharacterTable& table, const WordList& words) {
  return words_checked(read, spaced, scores, columns, table, words).text;
}

}  // namespace ardvex::onnx::ocr
