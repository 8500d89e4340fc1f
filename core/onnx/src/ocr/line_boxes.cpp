#include "ocr/line_boxes.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "ocr/detector.hpp"

namespace ardvex::onnx::ocr {
namespace {

struct Extent {
  float left;
  float right;
  float top;
  float bottom;
  float height() const { return bottom - top; }
};

Extent extent_of(const Quad& box) {
  Extent e{box[0].x, box[0].x, box[0].y, box[0].y};
  for (const auto& p : box) {
    e.left = std::min(e.left, p.x);
    e.right = std::max(e.right, p.x);
    e.top = std::min(e.top, p.y);
    e.bottom = std::max(e.bottom, p.y);
  }
  return e;
}

bool overlap_along_line(const Quad& a, const Quad& b) {
  const Extent x = extent_of(a);
  const Extent y = extent_of(b);
  return on_one_line(a, b) && std::min(x.right, y.right) > std::max(x.left, y.left);
}

Quad box_around(const Quad& a, const Quad& b) {
  std::vector<cv::Point2f> corners(a.begin(), a.end());
  corners.insert(corners.end(), b.begin(), b.end());
  Quad out;
  cv::minAreaRect(corners).points(out.data());
  return order_clockwise(out);
}

}  // namespace

bool on_one_line(const Quad& a, const Quad& b) {
  const Extent x = extent_of(a);
  const Extent y = extent_of(b);
  const float shared = std::min(x.bottom, y.bottom) - std::max(x.top, y.top);
  return shared >= 0.5f * std::min(x.height(), y.height()) && shared > 0.0f;
}

bool continues_line(const Quad& left, const Quad& right) {
  if (!on_one_line(left, right)) return false;
  const Extent l = extent_of(left);
  const Extent r = extent_of(right);
  const float gap = r.left - l.right;
  return r.left >= l.left && gap <= kSameLineGapInLineHeights * std::min(l.height(), r.height());
}

std::vector<Quad> merge_overlapping_line_boxes(std::vector<Quad> boxes) {
  // A grown box may reach one it was already checked against, so passes go
  // on until one merges nothing; each is a single sweep over the pairs.
  for (bool merged = true; merged;) {
    merged = false;
    std::vector<bool> absorbed(boxes.size(), false);
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (absorbed[i]) continue;
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        if (absorbed[j] || !overlap_along_line(boxes[i], boxes[j])) continue;
        boxes[i] = box_around(boxes[i], boxes[j]);
        absorbed[j] = true;
        merged = true;
      }
    }
    std::vector<Quad> kept;
    kept.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (!absorbed[i]) kept.push_back(boxes[i]);
    }
    boxes = std::move(kept);
  }
  return boxes;
}

}  // namespace ardvex::onnx::ocr
