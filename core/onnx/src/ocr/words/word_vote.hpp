// Words of one line read at a few widths, each chosen by a vote among the
// readings. On a faint, blurred line the recogniser misses a thin letter
// here and there, and which letters it misses changes with the width the
// line is drawn at: readings a few hundredths wider or narrower than the
// first get other words right. A word of the first reading is matched with
// the words of the others that stand where it stands; of the readings of
// one place, a listed word beats one the list lacks (unless it has fewer
// letters), and among listed words one holding another's letters and more
// wins, else the one most readings agree on, the first reading on a tie.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ocr/base/line_reading.hpp"
#include "ocr/words/word_list.hpp"

namespace ardvex::onnx::ocr {

// A word of a reading and where it stands along the line (any unit, the
// same for every reading of the line).
struct PlacedWord {
  std::string text;
  float left = 0.0f;
  float right = 0.0f;
};

// How much of each of two words' widths must lie where both stand for
// them to be readings of one word: a word one reading splits in two is
// matched with neither half.
inline constexpr float kSharedWidth = 0.6f;

// For each word of `first`, the text the vote chooses. The vote is over
// each word's letters (the marks before and after them taken off): a
// word's marks stay as the first reading has them, since a word read
// better at another width says nothing of the marks beside it. Words that
// are not letters alone (numbers, marks) keep the first reading.
std::vector<std::string> voted_words(std::span<const PlacedWord> first,
                                     std::span<const std::vector<PlacedWord>> others, const WordList& words);

// Whether `read` holds a word the vote could choose: one of letters.
bool has_words_to_vote_on(const Recognition& read);

// Whether `read` holds a word of letters `words` does not list.
bool has_unlisted_words(const Recognition& read, const WordList& words);

// `first` with its words chosen by a vote with `others`, readings of the
// same line at other widths; it stays as it is when its words' places are
// not known.
void take_voted_words(Recognition& first, std::span<const Recognition> others, const WordList& words);

}  // namespace ardvex::onnx::ocr
