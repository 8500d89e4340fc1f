// The order in which a person reads the regions of one page: top to bottom,
// and left to right among regions whose top edges lie within a few pixels of
// each other, so that one printed line reads as one line even when its boxes
// are not perfectly level. Top and left are taken along the page's own lines
// (page_frame.hpp), so a turned photo reads as a level page does, and where
// the page stands in columns (page_columns.hpp) each column is read to its
// end before the next one.
#pragma once

#include <vector>

#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

// Top edges closer than this belong to one line.
inline constexpr float kSameLinePixels = 10.0f;

void sort_for_reading(std::vector<TextRegion>& regions);

}  // namespace ardvex::onnx::ocr
