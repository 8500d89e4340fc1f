// A detected line cut out of the page as its box says: grown by a margin of
// background, straightened, turned upright when it runs down the page, and
// when small, cut at the recogniser's height in one resample.
#pragma once

#include <opencv2/core/mat.hpp>

#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

// The detector's boxes hug the ink; the recogniser was trained on lines with
// some background around them, and without it reads a narrow gap between
// words as no space and clips the first and last letters. With more of it,
// the letters of a page's long lines of small print get too few of the
// recogniser's columns, and doubled letters run into one ("wil", "fll").
inline constexpr float kCropMargin = 0.15f;

// A line lower than the recogniser's height is cut out straight at that
// height, so its pixels are resampled once: cut at its own size and then
// enlarged, the narrow gaps between small words blur shut and read as no
// space. Such a line also gets this much of its own edge repeated on every
// side, the background the recogniser reads small text best with; taken
// from the picture instead, it would hold the next lines of a dense page.
inline constexpr float kSmallLinePadding = 0.1f;

// The box, with a margin of 0.15 of its shorter side all round, cut out
// of `image` and turned upright; tall boxes are taken for vertical lines and
// turned a quarter to the left. A line lower than the recogniser's height
// comes out at that height, enlarged in the same step and set in a narrow
// border of its own edge.
cv::Mat crop_region(const cv::Mat& image, const Quad& box);
// How much a crop of a line `line` pixels high (its margin included) is
// enlarged in the cut: more than 1 for a line lower than the recogniser's
// height with its padding.
float crop_scale(float line);
// A crop cut at crop_scale(line) set in the border of its own edge that a
// small line gets; others stay as they are.
void pad_small_crop(cv::Mat& crop, float line, float scale);

}  // namespace ardvex::onnx::ocr
