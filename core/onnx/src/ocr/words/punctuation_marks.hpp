// Commas and semicolons whose tails blur took off. The recogniser reads a
// comma whose tail faded into the paper as a full stop, and a semicolon as a
// colon, and then the word after it, with no space looked for after a stop
// ("slowly.for"), runs into it; now and then it reads a stop as a comma.
// Its own scores still hold the other mark as the runner-up; the line's
// picture tells the two apart by where their ink ends: a stop sits on the
// baseline, a comma's tail reaches below it. Neither alone decides: the
// scores of a true stop on a damaged line hold a comma as well, and a
// letter's descender beside the mark reaches below the baseline.
#pragma once

#include <opencv2/core/mat.hpp>
#include <optional>
#include <span>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/character_table.hpp"

namespace ardvex::onnx::ocr {

// The least score the recogniser gives the other mark of the pair at the
// column it read one at for the picture to be asked; a mark it read surely
// (on a clean page the other's score there is a thousandth) is left as read.
inline constexpr float kLeastOtherMarkScore = 0.01f;
// How far below the baseline, in the line's x-heights, a mark's ink must
// reach to be taken for a tail. A comma's reaches a fifth of an x-height
// down, a stop's ends on the baseline (a blur spreads both as it spreads
// the letters' feet, which set the baseline). Ink reaching much further is
// a speck or a descender run into the mark, and tells nothing.
inline constexpr float kLeastTailDepth = 0.1f;
inline constexpr float kMostTailDepth = 0.5f;
// A mark read with a tail is taken for one without only where its ink ends
// on the baseline or above it: a comma's faded tail still leaves its dot
// lower than a stop's.
inline constexpr float kMostStopDepth = 0.0f;

// Where a mark's ink ends, in x-heights below the baseline of the letters
// around it, for a mark read at picture column `x` of the line's ink mask
// (see line_ink); nothing where no mark stands there on its own or beside a
// letter's foot.
std::optional<float> mark_tail_depth(const cv::Mat& ink, int x);

// Each full stop or colon of `read` (in either form) turned into a comma or
// a semicolon, and each comma or semicolon into a stop or a colon, where the
// recogniser's `scores` (columns × classes of `table`, softmaxed) give the
// other mark a part at its column and `line` (as in
// text_with_spaces_of_picture) shows the tail, or no tail; `read.text`
// follows.
void settle_mark_tails(Recognition& read, std::span<const float> scores, const CharacterTable& table,
                       const cv::Mat& line, float column_width);

// Stops and commas the recogniser did not read at all. On faint, blurred
// print the columns of a word's closing mark often read the blank best,
// with the stop or the comma well behind ("book, but" read "book but");
// the mark's ink is still there, a small part of its own on the baseline.
// A mark is put back only where both show it: a column between the word's
// last letter and what is read next gives a stop or a comma at least
// kLeastLostMarkScore (sure blanks, as on clean print, give them a
// thousandth) though not its best score (a mark read best was read, and
// dropped as a speck's), and the picture there holds exactly one small
// part low in the x-height (a speck elsewhere, or noise in several pieces,
// is none).
inline constexpr float kLeastLostMarkScore = 0.05f;
// How far either side of that column, in x-heights, the mark's part may lie.
inline constexpr float kLostMarkReachInXHeights = 0.5f;
// A mark's part starts this far below the x-line at least (a stop's top is
// some two thirds of an x-height down, blurred) and at most this far (ink
// starting on the baseline is a descender's end or a speck), and is no wider
// than this: a letter is wider, or joined to its word.
inline constexpr float kLostMarkTopBelowXLine = 0.4f;
inline constexpr float kLostMarkLowestTop = 0.9f;
inline constexpr float kLostMarkMostWidth = 0.6f;
// A stop holds a twentieth of an x-height's square or more; a speck of
// noise the mask keeps, less.
inline constexpr float kLostMarkLeastArea = 0.02f;
// A comma's part: one whose ink reaches kLeastTailDepth below the baseline,
// or, where blur drew the tail in, stands this tall (a stop, about a
// quarter of an x-height; a comma's dot and tail, near half).
inline constexpr float kLeastCommaHeight = 0.35f;

// `read` with such stops and commas put back after the characters they
// close, at the column that scored them best; `scores`, `table`, `line`
// and `column_width` as for settle_mark_tails. The ink is looked at only
// where the scores ask.
void restore_lost_marks(Recognition& read, std::span<const float> scores, const CharacterTable& table,
                        const cv::Mat& line, float column_width);

}  // namespace ardvex::onnx::ocr
