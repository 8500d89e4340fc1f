// Where the lines of a page stand in columns. A page set in two columns
// has its lines side by side, often on the very same heights, so reading
// line by line across the page would run each line of the left column into
// the one beside it. A column block is a stretch of the page that a clear
// gap runs down through from its first line to its last, with lines of
// prose on both sides; a table's cells also stand apart by such gaps, but
// they are short and their rows are read across.
#pragma once

#include <cstddef>
#include <vector>

#include "ocr/page/page_frame.hpp"

namespace ardvex::onnx::ocr {

// Boxes of two lines, one under the other, may overlap by this much of a
// line's height (the detector's boxes reach a little beyond the letters)
// and still stand on separate lines of the page.
inline constexpr float kLeastLineOverlapInLineHeights = 0.3f;
// A column block spans at least this many lines of the page, each column at
// least kLeastLinesInColumn of its own.
inline constexpr size_t kLeastLinesInColumnBlock = 3;
inline constexpr size_t kLeastLinesInColumn = 2;
// Most lines of a column of prose are at least this long, in line heights.
inline constexpr float kLeastProseLineInLineHeights = 8.0f;

// Columns stand further apart than this, in line heights. A photo's
// detector boxes may reach a little into a narrow gap between columns, so
// this is less than the gap that parts of one line may leave.
inline constexpr float kLeastGutterInLineHeights = 0.8f;

// A stretch of the page: one column for a stretch read line by line, or
// its columns from left to right. Each holds indices of the page's boxes.
struct PageBlock {
  std::vector<std::vector<size_t>> columns;
};

// The page's boxes, given by their extents along the page's own lines, in
// blocks from the top of the page down.
std::vector<PageBlock> page_blocks(const std::vector<PageExtent>& boxes);

// The height of the page's lines: the median height of its boxes.
float line_height_of(const std::vector<PageExtent>& boxes);

// A gap between two columns of a column block: where it runs along the
// lines, and the block's top and bottom across them.
struct ColumnGutter {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
};

// The gutters of the page's column blocks, from the top of the page down.
std::vector<ColumnGutter> column_gutters(const std::vector<PageExtent>& boxes);

}  // namespace ardvex::onnx::ocr
