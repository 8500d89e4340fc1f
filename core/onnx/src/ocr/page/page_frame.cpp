#include "ocr/page/page_frame.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ardvex::onnx::ocr {
namespace {

struct EdgeDirection {
  float degrees;  // from the picture's x axis, positive downwards
  float length;
};

float degrees_of(const cv::Point2f& v) {
  return static_cast<float>(std::atan2(v.y, v.x) * 180.0 / std::numbers::pi);
}

}  // namespace

cv::Point2f text_direction(const std::vector<Quad>& boxes) {
  std::vector<EdgeDirection> edges;
  float total = 0.0f;
  for (const auto& box : boxes) {
    cv::Point2f top = box[1] - box[0];
    if (top.x < 0.0f) top = -top;
    const auto length = static_cast<float>(cv::norm(top));
    const auto height = static_cast<float>(cv::norm(box[3] - box[0]));
    if (height <= 0.0f || length < kLeastLengthForDirection * height) continue;
    const float degrees = degrees_of(top);
    if (std::abs(degrees) > kMostDirectionDegrees) continue;
    edges.push_back({degrees, length});
    total += length;
  }
  if (edges.empty()) return {1.0f, 0.0f};
  // The median direction by length, so that long lines count for more than
  // short ones.
  std::ranges::sort(edges, {}, &EdgeDirection::degrees);
  float seen = 0.0f;
  float median = edges.front().degrees;
  for (const auto& e : edges) {
    seen += e.length;
    median = e.degrees;
    if (seen >= total / 2.0f) break;
  }
  float agreeing = 0.0f;
  for (const auto& e : edges) {
    if (std::abs(e.degrees - median) <= kDirectionAgreementDegrees) agreeing += e.length;
  }
  if (agreeing < kDirectionAgreementShare * total) return {1.0f, 0.0f};
  const double radians = median * std::numbers::pi / 180.0;
  return {static_cast<float>(std::cos(radians)), static_cast<float>(std::sin(radians))};
}

PageExtent extent_along(const cv::Point2f& direction, const Quad& box) {
  const cv::Point2f across(-direction.y, direction.x);
  PageExtent e{box[0].dot(direction), box[0].dot(direction), box[0].dot(across), box[0].dot(across)};
  for (const auto& p : box) {
    const float x = p.dot(direction);
    const float y = p.dot(across);
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x);
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y);
  }
  return e;
}

}  // namespace ardvex::onnx::ocr
