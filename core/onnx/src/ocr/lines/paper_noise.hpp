// How loud the noise of a line's paper is: a camera's grain and a JPEG's
// ripples, told from the letters by keeping only the lighter half of the
// pixels and only what a 3 × 3 mean does not follow. Stretching a line's
// grey range multiplies this noise, so it bounds how far a stretch may go.
#pragma once

#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

// The standard deviation, in grey levels, of the noise on the lighter half
// of the 8-bit grey picture `grey` at its own scale (noise that an
// enlargement spread over several pixels counts for less): 0 on clean paper.
double paper_noise(const cv::Mat& grey);

}  // namespace ardvex::onnx::ocr
