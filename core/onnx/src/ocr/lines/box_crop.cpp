#include "ocr/lines/box_crop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ocr/base/line_reading.hpp"

namespace ardvex::onnx::ocr {
namespace {

// A crop this much taller than wide holds a vertical line.
constexpr float kVerticalRatio = 1.5f;

// The box grown by kCropMargin of its height on every side, along its own edges.
Quad with_margin(const Quad& box) {
  const cv::Point2f across = box[1] - box[0];
  const cv::Point2f down = box[3] - box[0];
  const float width = std::sqrt(across.dot(across));
  const float height = std::sqrt(down.dot(down));
  if (width <= 0.0f || height <= 0.0f) return box;
  const float margin = kCropMargin * std::min(width, height);
  const cv::Point2f x = across * (margin / width);
  const cv::Point2f y = down * (margin / height);
  return {box[0] - x - y, box[1] + x - y, box[2] + x + y, box[3] - x + y};
}

}  // namespace

cv::Mat crop_region(const cv::Mat& image, const Quad& detected) {
  const Quad box = with_margin(detected);
  const float width = std::max(cv::norm(box[0] - box[1]), cv::norm(box[2] - box[3]));
  const float height = std::max(cv::norm(box[0] - box[3]), cv::norm(box[1] - box[2]));
  const bool vertical = height >= width * kVerticalRatio;
  const float line = vertical ? width : height;  // its height once upright
  const float scale = crop_scale(line);
  const int w = std::max(static_cast<int>(std::lround(width * scale)), 1);
  const int h = std::max(static_cast<int>(std::lround(height * scale)), 1);
  const std::array<cv::Point2f, 4> target{cv::Point2f(0, 0), cv::Point2f(static_cast<float>(w), 0),
                                          cv::Point2f(static_cast<float>(w), static_cast<float>(h)),
                                          cv::Point2f(0, static_cast<float>(h))};
  const cv::Mat transform = cv::getPerspectiveTransform(box.data(), target.data());
  cv::Mat crop;
  cv::warpPerspective(image, crop, transform, cv::Size(w, h), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (vertical) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  pad_small_crop(crop, line, scale);
  return crop;
}

float crop_scale(float line) {
  const float padded = line * (1.0f + 2.0f * kSmallLinePadding);
  const bool small = line > 0.0f && padded < static_cast<float>(kLineHeight);
  return small ? static_cast<float>(kLineHeight) / padded : 1.0f;
}

void pad_small_crop(cv::Mat& crop, float line, float scale) {
  if (scale <= 1.0f) return;
  const int rows = std::max(kLineHeight - crop.rows, 0);
  const int side = static_cast<int>(std::lround(line * scale * kSmallLinePadding));
  cv::copyMakeBorder(crop, crop, rows / 2, rows - rows / 2, side, side, cv::BORDER_REPLICATE);
}

}  // namespace ardvex::onnx::ocr
