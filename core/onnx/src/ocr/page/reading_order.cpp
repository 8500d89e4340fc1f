#include "ocr/page/reading_order.hpp"

#include <algorithm>
#include <cmath>

#include "ocr/page/page_columns.hpp"
#include "ocr/page/page_frame.hpp"

namespace ardvex::onnx::ocr {
namespace {

// Sorts `indices` by their boxes' top edges, then left edges; a box slightly
// lower than its predecessor but further left belongs before it on the same
// line, and bubbles up while that holds.
void sort_by_lines(std::vector<size_t>& indices, const std::vector<PageExtent>& boxes) {
  std::ranges::stable_sort(indices, [&](size_t a, size_t b) {
    if (boxes[a].top != boxes[b].top) return boxes[a].top < boxes[b].top;
    return boxes[a].left < boxes[b].left;
  });
  for (size_t i = 1; i < indices.size(); ++i) {
    for (size_t j = i; j > 0; --j) {
      const PageExtent& here = boxes[indices[j]];
      const PageExtent& before = boxes[indices[j - 1]];
      if (std::abs(here.top - before.top) < kSameLinePixels && here.left < before.left) {
        std::swap(indices[j], indices[j - 1]);
      } else {
        break;
      }
    }
  }
}

}  // namespace

void sort_for_reading(std::vector<TextRegion>& regions) {
  std::vector<Quad> quads;
  quads.reserve(regions.size());
  for (const auto& r : regions) quads.push_back(r.box);
  const cv::Point2f direction = text_direction(quads);
  std::vector<PageExtent> boxes;
  boxes.reserve(quads.size());
  for (const auto& q : quads) boxes.push_back(extent_along(direction, q));

  std::vector<TextRegion> sorted;
  sorted.reserve(regions.size());
  for (auto& block : page_blocks(boxes)) {
    for (auto& column : block.columns) {
      sort_by_lines(column, boxes);
      for (size_t i : column) sorted.push_back(std::move(regions[i]));
    }
  }
  regions = std::move(sorted);
}

}  // namespace ardvex::onnx::ocr
