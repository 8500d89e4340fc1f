// Latin words checked against a word list. At the size of small print under
// blur and a camera's noise, the recogniser drops or changes a thin letter
// ("Aice", "tred", "flled") while its scores for the right one stay well
// above nothing. A word the list does not hold is replaced by a listed word
// a letter or two away when the recogniser's own scores over the word's
// columns make that word nearly as likely as what it read, and it changes
// only letters the recogniser doubted; names, codes and other languages'
// words the list lacks read clearly stay as they are. A listed word read with a
// doubtful letter gives way to a commoner one its scores make about as
// likely ("tine" to "time", "ether" to "either"), each word weighed by its
// scores and by how common the list says it is. A lone glyph that is no
// word ("R", "t", "i" for "it") is weighed against the words two letters
// away, and a capital the recogniser doubted inside a sentence is taken in
// lower case unless its scores clearly favour it. A listed word that
// leaves a letter read unread pays for each.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/character_table.hpp"
#include "ocr/words/word_list.hpp"

namespace ardvex::onnx::ocr {

// How much less likely (in natural log) a listed word may be than the
// reading it replaces, and how much likelier than any other listed word
// near the reading: where the scores leave two words about as likely
// ("king" and "kiting" for "kiling"), picking one would only make a wrong
// reading look right.
inline constexpr double kListedWordMargin = 3.0;
inline constexpr double kClearLead = 1.5;
// A letter read with at least kSureLetter is not changed into another for
// a listed word, nor one read with kPresentLetter dropped ("qwen" stays,
// though "gwen" is a letter away and the recogniser gave the "g" some
// score): only letters it doubted, and letters it lost. On a blurred photo
// it gives a letter it mistook for a like one up to 0.9 ("therseif" for
// "herself", its "i" at 0.88), but seldom reads ink that is not there.
inline constexpr float kSureLetter = 0.9f;
inline constexpr float kPresentLetter = 0.8f;
// A letter the reading lacks is put in only where the recogniser saw it,
// its class scoring kSeenLetter in a column between its neighbours ("tred"
// with some of an "i" after the "r" is "tried"), or where it doubles a
// letter read unsurely whose class scores kDoubledLetterSeen in a column
// beside the letter's own (a blur runs the two strokes of "ll" into one,
// leaving the second little score): a word the list lacks read surely
// ("el", "Nel", "tel.") is a name, a code or another language's word, not
// a listed word with a letter more.
inline constexpr float kSeenLetter = 0.1f;
inline constexpr float kDoubledLetterSeen = 0.05f;
// A letter read surely is doubled only where its class scores
// kDoubledLetterHeld over kDoubledLetterColumns columns or more, more than
// one letter gets at the width a line is read at (a clean "l" holds two):
// a blur runs "ll" into one long stroke whose letter the recogniser holds
// over the columns of both ("Wel" for "Well", its "l" at 0.95, 0.82 and
// 0.36).
inline constexpr float kDoubledLetterHeld = 0.3f;
inline constexpr size_t kDoubledLetterColumns = 3;
// A line whose mean score is below this was read through blur or a
// camera's noise (a clean page's lines score 0.98 or more): letters lost
// there leave no trace in the scores, and a listed word may put them back
// without one ("wil", "shal", "faling" on a blurred photo).
inline constexpr float kSurelyReadLine = 0.975f;
// How far a word's commonness counts against the recogniser's scores. The
// list's size classes rank words only roughly, and a blurred letter's
// scores are worth more than where its word stands in them: at half
// weight, "tine" read with an unsure "n" becomes "time", while a rare word
// read clearly keeps its letters.
inline constexpr double kRarityWeight = 0.5;
// How much less likely (natural log) a listed word shorter than the
// reading is for each letter it leaves unread. The recogniser marks a
// letter in a column or two and its blank keeps much of the score around
// it, so the scores alone make dropping a letter it read cheap; but what it
// read is ink, far more often a letter it mistook ("lor" for "for", "ta"
// for "to") than nothing ("or", "a").
inline constexpr double kDroppedLetterCost = 3.0;
// How much less likely (natural log) a listed word is with a capital
// inside a sentence, after a lower-case word, than in lower case.
inline constexpr double kCapitalInSentence = 1.0;

// A word of a checked text (characters between spaces, marks included):
// where it stands in the text, and the score columns its first and last
// characters were read at.
struct CheckedWord {
  size_t offset = 0;
  size_t length = 0;
  size_t first_column = 0;
  size_t last_column = 0;
};

struct CheckedText {
  std::string text;
  // None when `spaced` is not the characters' text with spaces put in.
  std::vector<CheckedWord> words;
};

// Whether `word`, letters as read, counts as a listed word in the check: a
// lone letter only as "a", "I" or "O", and a name only with its capital.
bool is_listed_as_read(const WordList& words, const std::string& word);

// What text_with_words_checked gives, and where each of its words stands.
CheckedText words_checked(const Recognition& read, const std::string& spaced, std::span<const float> scores,
                          size_t columns, const CharacterTable& table, const WordList& words);

// `spaced`, the text of `read` with the spaces its picture shows, with each
// Latin word checked against `words`. `scores` are the line's softmaxed
// scores, `columns` × the table's classes, that `read` was decoded from.
std::string text_with_words_checked(const Recognition& read, const std::string& spaced,
                                    std::span<const float> scores, size_t columns,
                                    const CharacterTable& table, const WordList& words);

}  // namespace ardvex::onnx::ocr
