// Marks lost at the end of a word on faint, blurred print. Blur runs a
// comma or an exclamation mark into the letter before it, and the
// recogniser then splits its score for the mark among the mark's forms
// (the Latin one, the full-width one, the Chinese stop or enumeration
// comma) and among related marks (stop and comma), so that no one class
// outscores the blank though the marks together do ("feet, for" read
// "feet for"); or it reads the tall stroke of a "!" as a "t" that, again,
// the mark's forms together outscore ("late!" read "latet"). Both are put
// back only after a word the picture ends with a space (or, for the
// letter, the line's end).
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/character_table.hpp"
#include "ocr/words/word_list.hpp"

namespace ardvex::onnx::ocr {

// `read` with a mark after each word but the line's last whose closing
// columns up to the next character, where the blank reads best, read some
// mark at least once likelier than none: with marks of
// summed score m and the blank b in each column, Π(1 + m / b) exceeds 2
// (the test dropped_letters makes for a letter). The mark put back is the
// one of the largest share of those scores. And a word's last letter is
// read as the mark where the mark's forms together outscore it there, the
// word without it is listed in `words` and the word with it is not.
// `scores` are the line's softmaxed scores (columns × classes of `table`),
// `line` and `column_width` as in text_with_spaces_of_picture, asked only
// once the scores found a mark.
void restore_word_end_marks(Recognition& read, std::span<const float> scores, const CharacterTable& table,
                            const cv::Mat& line, float column_width, const WordList& words);

}  // namespace ardvex::onnx::ocr
