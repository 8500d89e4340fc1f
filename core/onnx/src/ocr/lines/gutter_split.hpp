// Boxes the detector drew across the gutter of a column block. Columns of
// Chinese stand only two or three characters apart, and where a line of one
// column meets a short line beside it (the last line of a column, a ragged
// first line) the detector may run both into one box, or a box of one
// column may reach with blank paper into the gutter. Read as one line, such
// a box takes text of one column into the other, and spanning the gutter it
// breaks the column block there too. So a box is cut where its own ink
// leaves a blank as wide as a gutter when, cut there, its row becomes part
// of a column block whose gutter runs through that blank. A heading set
// across the columns has ink over the gutter, at most a word's space, and
// stays whole.
#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

// A grey level counts as ink when darker than halfway between the box's
// paper and its darkest ink; a box whose ink and paper differ by less than
// this holds no ink to tell a blank by.
inline constexpr int kLeastInkContrast = 48;
// The pieces of a cut box reach this far into the blank, in line heights
// (at most a quarter of the blank), as the detector's boxes reach a little
// beyond the letters.
inline constexpr float kCutMarginInLineHeights = 0.15f;

// A stretch along a box's top edge, in pixels from its left end.
struct BoxStretch {
  float from = 0.0f;
  float to = 0.0f;
};

// The stretches of the box that hold no ink across its whole height, from
// its left end to its right: between letters, and before its first ink or
// after its last where the box reaches into blank paper. Nothing when the
// box holds no ink. `page` is 8-bit, one or three channels.
std::vector<BoxStretch> blank_stretches(const cv::Mat& page, const Quad& box);

// The boxes, each cut at every blank of its ink at least a gutter wide
// (kLeastGutterInLineHeights) through which, once it is cut there, a
// gutter of a column block runs on its row; a box that only reaches into
// the gutter with blank paper is cut back to its ink.
std::vector<Quad> split_at_gutters(const cv::Mat& page, std::vector<Quad> boxes);

}  // namespace ardvex::onnx::ocr
