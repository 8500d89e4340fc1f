// Isolated dark pixels, as dust on a scanner's glass and a camera's noise
// leave them all over a page. The detector sees each as a grain of text: a
// page strewn with them gets probability between its lines, which then run
// together into boxes of two or three lines, and the recogniser reads the
// grains beside letters as dots and strokes. A speck is a pixel much darker
// than each of its eight neighbours; a letter's stroke always has a
// neighbour about as dark, even the full stop of a small font.
#pragma once

#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

// A speck is this many grey levels darker than its darkest neighbour.
inline constexpr int kSpeckContrast = 96;
// A page holds specks when at least one pixel in this many is one; a clean
// page has only the odd full stop of a small font that passes for one, and
// is left exactly as it is.
inline constexpr int kSpeckedPageOneIn = 2000;

// The picture (8-bit, one or three channels) with each speck replaced by the
// middle value of its neighbours when the picture holds enough of them to be
// a specked page; otherwise the picture itself.
cv::Mat without_specks(const cv::Mat& picture);

}  // namespace ardvex::onnx::ocr
