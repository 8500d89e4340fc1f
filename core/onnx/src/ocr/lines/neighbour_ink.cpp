#include "ocr/lines/neighbour_ink.hpp"

#include "ocr/lines/ink_parts.hpp"

namespace ardvex::onnx::ocr {

void drop_neighbour_ink(cv::Mat& ink) {
  if (ink.rows < 3) return;
  // The last row a neighbour's ink reaches down to from the top edge, and
  // the first it reaches up to from the bottom edge. Taken as far as the
  // middle, parts of Chinese characters went too, and gaps between them
  // read as spaces.
  const int above = ink.rows / 4;
  const int below = ink.rows - 1 - ink.rows / 4;
  drop_ink_parts(ink, [&](const cv::Rect& bounds, int) {
    const int bottom = bounds.y + bounds.height - 1;
    const bool from_above = bounds.y == 0 && bottom <= above;
    const bool from_below = bottom == ink.rows - 1 && bounds.y >= below;
    return from_above || from_below;
  });
}

}  // namespace ardvex::onnx::ocr
