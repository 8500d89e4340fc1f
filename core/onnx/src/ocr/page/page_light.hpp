// A photographed page is lit unevenly: light falls off towards one corner,
// a hand or a phone casts a band of shadow, and a dim room halves the
// contrast. The detector then scores the text in the dark parts too low to
// keep, and finds only pieces of their lines. Divided by its paper's own
// level (the lightest grey around each place, wider than a line is high),
// the page is white again everywhere and its ink dark.
#pragma once

#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

// A page whose paper is darker than this share of its lightest paper
// somewhere, or whose ink is lighter than this grey, is lit evenly first.
inline constexpr double kEvenPaper = 0.85;
inline constexpr int kDarkInk = 80;

// The picture (8-bit, three channels) divided by the level of its paper and
// stretched to black ink on white, when its light is uneven or dim;
// otherwise the picture itself.
cv::Mat evenly_lit(const cv::Mat& picture);

}  // namespace ardvex::onnx::ocr
