// Isolated dark pixels, as dust on a scanner's glass and a camera's noise
// leave them all over a page. The detector sees each as a grain of text: a
// page strewn with them gets probability between its lines, which then run
// together into boxes of two or three lines, and the recogniser reads the
// grains beside letters as dots and strokes. A speck is a pixel much darker
// than the lightest of the pixels around it, with at most one more such pixel
// beside it: a letter's stroke mostly has more of them, even the full stop
// of small print, and a clean page is left as it is.
#pragma once

#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

// A speck is this many grey levels darker than the lightest pixel of the
// kSpeckWindow × kSpeckWindow pixels around it, and the kSpeckCluster ×
// kSpeckCluster pixels around it hold at most kMostSpeckPixels such pixels
// (a pair of specks side by side is common).
inline constexpr int kSpeckContrast = 64;
inline constexpr int kSpeckWindow = 5;
inline constexpr int kSpeckCluster = 3;
inline constexpr int kMostSpeckPixels = 2;
// A page holds specks when at least one pixel in this many is one; on a
// clean page of small print only the odd end of a thin stroke passes for
// one, about one pixel in a thousand even where the lines are set tight.
inline constexpr int kSpeckedPageOneIn = 400;

// The picture (8-bit, one or three channels) with each speck replaced by the
// middle value of its 3 × 3 neighbourhood when the picture holds enough of
// them to be a specked page; otherwise the picture itself.
cv::Mat without_specks(const cv::Mat& picture);

}  // namespace ardvex::onnx::ocr
