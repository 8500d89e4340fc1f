// What the OCR pipeline finds in an image: a four-cornered region and, once
// recognised, its text and how sure the recogniser was.
#pragma once

#include <array>
#include <functional>
#include <opencv2/core/types.hpp>
#include <optional>
#include <string>

namespace ardvex::onnx::ocr {

// Corners in image pixels, clockwise from the top left.
using Quad = std::array<cv::Point2f, 4>;

struct TextRegion {
  Quad box;
  std::optional<std::string> text;
  std::optional<float> confidence;
};

// Asked between the steps of a read; true gives the read up, so a caller
// that has left does not hold the engine for the rest of a long page.
using StopCheck = std::function<bool()>;

}  // namespace ardvex::onnx::ocr
