#include "ocr/lines/line_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ocr/lines/detector.hpp"

namespace ardvex::onnx::ocr {
namespace {

// The direction a pair of boxes is read in: along the top edge of the wider
// one, so on a turned page "above", "below" and "beside" follow the lines
// rather than the page's edges (the upright extents of two neighbouring
// long lines turned by a degree or two overlap by more than half).
struct Frame {
  cv::Point2f along{1.0f, 0.0f};
  cv::Point2f across{0.0f, 1.0f};  // downwards
};

// Boxes steeper than this are not read as turned lines.
constexpr float kMostLineSlope = 1.0f;

Frame frame_of(const Quad& a, const Quad& b) {
  const Quad& wider = cv::norm(a[1] - a[0]) >= cv::norm(b[1] - b[0]) ? a : b;
  cv::Point2f top = wider[1] - wider[0];
  if (top.x < 0.0f) top = -top;
  const float length = static_cast<float>(cv::norm(top));
  if (length < 1.0f || std::abs(top.y) > kMostLineSlope * top.x) return {};
  const cv::Point2f along = top / length;
  return {along, cv::Point2f(-along.y, along.x)};
}

struct Extent {
  float left;
  float right;
  float top;
  float bottom;
  float height() const { return bottom - top; }
};

Extent extent_in(const Frame& frame, const Quad& box) {
  const float x0 = box[0].dot(frame.along);
  const float y0 = box[0].dot(frame.across);
  Extent e{x0, x0, y0, y0};
  for (const auto& p : box) {
    const float x = p.dot(frame.along);
    const float y = p.dot(frame.across);
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x);
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y);
  }
  return e;
}

bool on_one_line(const Extent& x, const Extent& y) {
  const float shared = std::min(x.bottom, y.bottom) - std::max(x.top, y.top);
  return shared >= 0.5f * std::min(x.height(), y.height()) && shared > 0.0f;
}

bool overlap_along_line(const Quad& a, const Quad& b) {
  const Frame frame = frame_of(a, b);
  const Extent x = extent_in(frame, a);
  const Extent y = extent_in(frame, b);
  return on_one_line(x, y) && std::min(x.right, y.right) > std::max(x.left, y.left);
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
  const Frame frame = frame_of(a, b);
  return on_one_line(extent_in(frame, a), extent_in(frame, b));
}

bool continues_line(const Quad& left, const Quad& right) {
  const Frame frame = frame_of(left, right);
  const Extent l = extent_in(frame, left);
  const Extent r = extent_in(frame, right);
  if (!on_one_line(l, r)) return false;
  const float gap = r.left - l.right;
  return r.left >= l.left && gap <= kSameLineGapInLineHeights * std::min(l.height(), r.height());
}

std::vector<Quad> merge_overlapping_line_boxes(std::vector<Quad> boxes) {
  std::vector<DetectedLine> lines;
  lines.reserve(boxes.size());
  for (const auto& box : boxes) lines.push_back({box, {}});
  boxes.clear();
  for (auto& line : merge_overlapping_lines(std::move(lines))) boxes.push_back(line.box);
  return boxes;
}

std::vector<DetectedLine> merge_overlapping_lines(std::vector<DetectedLine> lines) {
  // A grown box may reach one it was already checked against, so passes go
  // on until one merges nothing; each is a single sweep over the pairs.
  for (bool merged = true; merged;) {
    merged = false;
    std::vector<bool> absorbed(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (absorbed[i]) continue;
      for (size_t j = i + 1; j < lines.size(); ++j) {
        if (absorbed[j] || !overlap_along_line(lines[i].box, lines[j].box)) continue;
        lines[i].box = box_around(lines[i].box, lines[j].box);
        auto& outline = lines[i].outline;
        outline.insert(outline.end(), std::make_move_iterator(lines[j].outline.begin()),
                       std::make_move_iterator(lines[j].outline.end()));
        absorbed[j] = true;
        merged = true;
      }
    }
    std::vector<DetectedLine> kept;
    kept.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!absorbed[i]) kept.push_back(std::move(lines[i]));
    }
    lines = std::move(kept);
  }
  return lines;
}

}  // namespace ardvex::onnx::ocr
