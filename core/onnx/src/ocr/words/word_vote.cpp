#include "ocr/words/word_vote.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "ocr/words/word_check.hpp"

namespace ardvex::onnx::ocr {
namespace {

bool is_alphabetic(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// A word as its marks before, its letters (apostrophes inside them
// included) and its marks after.
struct WordParts {
  std::string before;
  std::string letters;
  std::string after;
};

// Nothing when the word holds anything but letters between its first and
// last letter, or no letter at all.
std::optional<WordParts> parts_of(const std::string& word) {
  const auto first = std::ranges::find_if(word, is_alphabetic);
  if (first == word.end()) return std::nullopt;
  const auto last = std::find_if(word.rbegin(), word.rend(), is_alphabetic).base();
  const std::string letters(first, last);
  if (!std::ranges::all_of(letters, [](char c) { return is_alphabetic(c) || c == '\''; }))
    return std::nullopt;
  return WordParts{std::string(word.begin(), first), letters, std::string(last, word.end())};
}

float width_of(const PlacedWord& word) {
  return std::max(word.right - word.left, 0.0f);
}

bool same_place(const PlacedWord& a, const PlacedWord& b) {
  const float shared = std::min(a.right, b.right) - std::max(a.left, b.left);
  return shared > 0.0f && shared >= kSharedWidth * width_of(a) && shared >= kSharedWidth * width_of(b);
}

// The letters of the word of `reading` read where `word` stands, if one is
// and it is letters alone.
std::optional<std::string> letters_at(const PlacedWord& word, std::span<const PlacedWord> reading) {
  for (const auto& other : reading) {
    if (!same_place(word, other)) continue;
    auto parts = parts_of(other.text);
    if (parts) return std::move(parts->letters);
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether `longer` holds every letter of `shorter` in order, and more
// letters besides (case aside).
bool holds_more_letters(const std::string& longer, const std::string& shorter) {
  if (longer.size() <= shorter.size()) return false;
  const std::string a = in_lower_case(longer), b = in_lower_case(shorter);
  size_t at = 0;
  for (char c : a)
    if (at < b.size() && c == b[at]) ++at;
  return at == b.size();
}

// Of `readings` (the first reading's first), the chosen one. The
// recogniser loses thin letters far more often than it reads ink that is
// not there, so a listed word with fewer letters than a first reading
// the list lacks does not replace it ("Akce" is not "Ace"), and a listed
// word holding another's letters and more beats it however many readings
// the shorter has ("he" and "she").
std::string chosen_letters(const std::vector<std::string>& readings, const WordList& words) {
  const std::string& first = readings.front();
  const bool first_listed = is_listed_as_read(words, first);
  std::vector<const std::string*> listed;
  for (const auto& reading : readings) {
    if (!is_listed_as_read(words, reading)) continue;
    if (!first_listed && reading.size() < first.size()) continue;
    listed.push_back(&reading);
  }
  if (listed.empty()) return first;
  const std::string* best = listed.front();
  ptrdiff_t best_votes = std::ranges::count(readings, *best);
  for (const std::string* candidate : listed) {
    const ptrdiff_t votes = std::ranges::count(readings, *candidate);
    if (holds_more_letters(*best, *candidate)) continue;
    if (votes > best_votes || holds_more_letters(*candidate, *best)) {
      best = candidate;
      best_votes = votes;
    }
  }
  return *best;
}

}  // namespace

std::vector<std::string> voted_words(std::span<const PlacedWord> first,
                                     std::span<const std::vector<PlacedWord>> others, const WordList& words) {
  std::vector<std::string> chosen;
  chosen.reserve(first.size());
  for (const auto& word : first) {
    auto parts = parts_of(word.text);
    if (!parts) {
      chosen.push_back(word.text);
      continue;
    }
    std::vector<std::string> readings{parts->letters};
    for (const auto& other : others)
      if (auto letters = letters_at(word, other)) readings.push_back(std::move(*letters));
    chosen.push_back(parts->before + chosen_letters(readings, words) + parts->after);
  }
  return chosen;
}

namespace {

std::vector<PlacedWord> placed_words(const Recognition& read) {
  std::vector<PlacedWord> placed;
  for (const auto& word : read.words)
    placed.push_back({read.text.substr(word.offset, word.length), word.left, word.right});
  return placed;
}

}  // namespace

bool has_words_to_vote_on(const Recognition& read) {
  return std::ranges::any_of(read.words, [&](const WordPlace& word) {
    return parts_of(read.text.substr(word.offset, word.length)).has_value();
  });
}

bool has_unlisted_words(const Recognition& read, const WordList& words) {
  return std::ranges::any_of(read.words, [&](const WordPlace& word) {
    const auto parts = parts_of(read.text.substr(word.offset, word.length));
    return parts && !is_listed_as_read(words, parts->letters);
  });
}

void take_voted_words(Recognition& first, std::span<const Recognition> others, const WordList& words) {
  if (first.words.empty()) return;
  std::vector<std::vector<PlacedWord>> other_words;
  for (const auto& other : others)
    if (!other.words.empty()) other_words.push_back(placed_words(other));
  if (other_words.empty()) return;
  const std::vector<std::string> chosen = voted_words(placed_words(first), other_words, words);
  std::string text;
  size_t at = 0;
  for (size_t k = 0; k < first.words.size(); ++k) {
    WordPlace& word = first.words[k];
    text += first.text.substr(at, word.offset - at);
    at = word.offset + word.length;
    word.offset = text.size();
    word.length = chosen[k].size();
    text += chosen[k];
  }
  text += first.text.substr(at);
  first.text = std::move(text);
}

}  // namespace ardvex::onnx::ocr
