// Spaces the recogniser left out, read from the picture. It was trained
// mostly on Chinese, where characters stand without spaces, and it often
// runs a Latin word or a number into the Chinese text beside it ("版本2.0已发
// 布" for "版本 2.0 已发布"), a number into the label before it ("Price:42.50")
// and two fields of one line into one ("张三电话"). Each such gap is measured
// in the columns of the line picture between the two read characters and
// judged against the line's own font: how far its characters stand apart
// without a space (their sidebearings) and how wide its space is, as read at
// the spaces the recogniser did see or, without any, from the height of the
// line's glyphs and the pitch of its characters.
#pragma once

#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ocr/base/line_reading.hpp"

namespace ardvex::onnx::ocr {

// A space in the line's font when no space on the line shows it, in heights
// of the line's ink: the Latin space of the CJK fonts measured is 0.22 em and
// a mixed line's ink is about an em tall.
inline constexpr float kSpaceInLineHeights = 0.22f;
// The most two characters stand apart without a space, in line heights:
// the usual gap of a line is taken only up to this much.
inline constexpr float kMostUsualGapInLineHeights = 0.12f;
// How much of a space a gap must hold beyond the usual one: half of one
// where a space is usual (Chinese against Latin text, after a colon or comma
// before a word or number), one and a half between Chinese characters, which
// stand apart by a space only where two fields of a line do.
inline constexpr float kSpaceShareAtScriptChange = 0.7f;
inline constexpr float kSpaceShareAfterPunctuation = 0.5f;
inline constexpr float kSpaceShareBetweenChinese = 1.5f;
// Between two Latin words on a line whose other spaces show how wide one
// is: the gap also holds this much of the median space read on the line.
inline constexpr float kSpaceShareBetweenWords = 0.6f;
inline constexpr float kWordGapOfReadSpaces = 0.6f;
// On a line where no space was read, a gap between two Latin characters
// holds one from this share of the characters' pitch (a space and the
// letters' sidebearings are about half a pitch, the gap between two letters
// seldom a fifth) and from this many times the line's median gap.
inline constexpr float kWordGapInPitches = 0.3f;
inline constexpr float kWordGapOverUsualGaps = 2.5f;
// After a doubled letter whose second one runs into the next letter, the
// second lies after the word gap when the ink from the gap to the next
// letter's read column is at least this many pitches long.
inline constexpr float kDoubledLetterAfterGapInPitches = 1.0f;

// `read`'s text with the spaces its picture shows where the recogniser left
// them out. `line` is the picture as the recogniser saw it, read from its
// left edge, and `column_width` the picture's pixels per score column.
std::string text_with_spaces_of_picture(const Recognition& read, const cv::Mat& line, float column_width);

// For each character of `read`, whether `spaced` (its text with spaces put
// in, as text_with_spaces_of_picture gives it) holds a space before it that
// the characters do not; nothing when `spaced` is not that text.
std::optional<std::vector<bool>> spaces_put_in(const Recognition& read, const std::string& spaced);

}  // namespace ardvex::onnx::ocr
