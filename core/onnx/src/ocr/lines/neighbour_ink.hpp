// Ink of the lines above and below that a line's crop takes in. Lines set
// close, or a crop grown for a bowed or turned line, bring the descenders
// of the line above and the ascenders of the line below into the picture;
// columns with such ink hold no gap, and the word gaps of the line itself
// are lost. A line's own letters lie about its middle, where its x-height
// is, clear of the picture's edges or reaching far in from them; a
// neighbour's ink comes in from the top or bottom edge and stays near it.
#pragma once

#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

// Clears from `ink` (8-bit, non-zero where ink is) each connected part that
// touches its top or bottom row and stays within the quarter of its height
// next to that row.
void drop_neighbour_ink(cv::Mat& ink);

}  // namespace ardvex::onnx::ocr
