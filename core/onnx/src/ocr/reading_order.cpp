#include "ocr/reading_order.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ardvex::onnx::ocr {
namespace {

struct Edges {
  float top;
  float left;
};

Edges edges_of(const Quad& box) {
  Edges e{box[0].y, box[0].x};
  for (const auto& p : box) {
    e.top = std::min(e.top, p.y);
    e.left = std::min(e.left, p.x);
  }
  return e;
}

}  // namespace

void sort_for_reading(std::vector<TextRegion>& regions) {
  std::vector<std::pair<Edges, TextRegion>> keyed;
  keyed.reserve(regions.size());
  for (auto& r : regions) keyed.emplace_back(edges_of(r.box), std::move(r));
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.first.top != b.first.top) return a.first.top < b.first.top;
    return a.first.left < b.first.left;
  });
  // A box slightly lower than its predecessor but further left belongs before
  // it on the same line; it bubbles up while that holds.
  for (size_t i = 1; i < keyed.size(); ++i) {
    for (size_t j = i; j > 0; --j) {
      const Edges& here = keyed[j].first;
      const Edges& before = keyed[j - 1].first;
      if (std::abs(here.top - before.top) < kSameLinePixels && here.left < before.left) {
        std::swap(keyed[j], keyed[j - 1]);
      } else {
        break;
      }
    }
  }
  regions.clear();
  for (auto& [edges, region] : keyed) regions.push_back(std::move(region));
}

}  // namespace ardvex::onnx::ocr
