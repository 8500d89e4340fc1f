// Which pixels of a line's picture are ink: the ground and the ink told
// apart whatever their colours, and each pixel judged against the paper
// around it where a shadow's edge or an unevenly lit page leaves one
// threshold for the whole line wrong.
#pragma once

#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

// The line's ink (8-bit, 255 where ink is) at the picture's size; empty
// for an empty picture. Specks and the ink of neighbouring lines are left
// in: what to take off depends on what the mask is for.
cv::Mat line_ink(const cv::Mat& line);

}  // namespace ardvex::onnx::ocr
