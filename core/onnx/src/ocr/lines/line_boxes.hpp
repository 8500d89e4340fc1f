// How the detector's boxes of one printed line relate. The detector may cut
// a line where Chinese meets Latin text into boxes that overlap, and each
// box's crop then holds a letter of its neighbour, read twice
// ("使用P" + "Python"); boxes that overlap along one line are read as one.
// Boxes of one line with a narrow gap between them are parts of one line of
// text, read apart; far apart they are columns or table cells.
#pragma once

#include <vector>

#include "ocr/base/text_region.hpp"
#include "ocr/lines/detector.hpp"

namespace ardvex::onnx::ocr {

// Parts of one line leave at most this gap, in line heights, between them;
// columns and table cells stand further apart.
inline constexpr float kSameLineGapInLineHeights = 1.0f;

// The two boxes share at least half the height of the lower one, measured
// across the direction of the wider one.
bool on_one_line(const Quad& a, const Quad& b);

// `right` continues the line `left` is on: it starts where `left` ends, or
// within a narrow gap after it.
bool continues_line(const Quad& left, const Quad& right);

// The boxes with every group that overlaps along one line replaced by the
// smallest box around the group.
std::vector<Quad> merge_overlapping_line_boxes(std::vector<Quad> boxes);
// The same for lines, a group's outline made of its parts' outlines.
std::vector<DetectedLine> merge_overlapping_lines(std::vector<DetectedLine> lines);

}  // namespace ardvex::onnx::ocr
