// The connected parts of a line's ink mask, each taken off or kept by what
// its bounds and size say: specks of dust or noise, the lines above and below.
#pragma once

#include <functional>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace ardvex::onnx::ocr {

// Clears from `ink` (8-bit, non-zero where ink is) each 8-connected part
// for which `drop(bounds, area)` says so.
void drop_ink_parts(cv::Mat& ink, const std::function<bool(const cv::Rect& bounds, int area)>& drop);

}  // namespace ardvex::onnx::ocr
