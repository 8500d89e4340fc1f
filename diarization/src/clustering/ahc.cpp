#include "ardvex/diarization/ahc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ardvex::diarization {
namespace {

// Squared distances of the upper triangle, i < j, packed row after row.
class Condensed {
 public:
  explicit Condensed(std::size_t n) : n_(n), values_(n < 2 ? 0 : n * (n - 1) / 2) {}
  float& at(std::size_t i, std::size_t j) { return values_[index(i, j)]; }

 private:
  std::size_t index(std::size_t i, std::size_t j) const { return i * (2 * n_ - i - 1) / 2 + (j - i - 1); }
  std::size_t n_;
  std::vector<float> values_;
};

FloatRows unit_rows(const FloatRows& rows) {
  FloatRows unit = rows;
  for (Eigen::Index i = 0; i < unit.rows(); ++i) {
    const float squared = unit.row(i).squaredNorm();
    if (squared > 0.0f) unit.row(i) /= std::sqrt(squared);
  }
  return unit;
}

}  // namespace

std::vector<AhcMerge> ahc_dendrogram(const FloatRows& rows) {
  const auto n = static_cast<std::size_t>(rows.rows());
  std::vector<AhcMerge> merges;
  if (n < 2) return merges;
  const FloatRows unit = unit_rows(rows);

  // The distance list is Euclidean in single precision; centroid linkage
  // merges on its squares, where the Lance-Williams update is exact.
  Condensed d(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const float distance = std::sqrt(
          (unit.row(static_cast<Eigen::Index>(i)) - unit.row(static_cast<Eigen::Index>(j))).squaredNorm());
      d.at(i, j) = distance * distance;
    }
  }

  // Generic algorithm: each active slot x keeps a lower bound mindist[x] on
  // its distance to active slots above it and a candidate neighbour; a bound
  // that turns out stale is recomputed when it comes up as the minimum.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<bool> active(n, true);
  std::vector<std::size_t> neighbour(n, kNone);
  std::vector<float> mindist(n, kInf);
  std::vector<std::uint32_t> node(n);
  std::vector<std::uint32_t> size(n, 1);
  for (std::size_t i = 0; i < n; ++i) node[i] = static_cast<std::uint32_t>(i);

  auto recompute = [&](std::size_t x) {
    mindist[x] = kInf;
    neighbour[x] = kNone;
    for (std::size_t y = x + 1; y < n; ++y) {
      if (active[y] && (neighbour[x] == kNone || d.at(x, y) < mindist[x])) {
        mindist[x] = d.at(x, y);
        neighbour[x] = y;
      }
    }
  };
  for (std::size_t x = 0; x + 1 < n; ++x) recompute(x);

  merges.reserve(n - 1);
  for (std::size_t step = 0; step + 1 < n; ++step) {
    std::size_t a = kNone;
    for (;;) {
      a = kNone;
      for (std::size_t x = 0; x + 1 < n; ++x) {
        if (active[x] && neighbour[x] != kNone && (a == kNone || mindist[x] < mindist[a])) a = x;
      }
      const auto b = neighbour[a];
      // A bound that is not below the true distance is the true minimum.
      if (active[b] && !(d.at(a, b) > mindist[a])) break;
      recompute(a);
    }
    const auto b = neighbour[a];
    // Rounding can leave a centroid distance a hair below zero.
    const float squared = std::max(d.at(a, b), 0.0f);
    const auto node_a = node[a];
    const auto node_b = node[b];
    const auto size_a = static_cast<float>(size[a]);
    const auto size_b = static_cast<float>(size[b]);
    const float total = size_a + size_b;
    merges.push_back(
        AhcMerge{std::min(node_a, node_b), std::max(node_a, node_b), std::sqrt(squared), size[a] + size[b]});

    // The merged cluster lives on in slot b; slot a leaves.
    active[a] = false;
    neighbour[a] = kNone;
    for (std::size_t x = 0; x < n; ++x) {
      if (!active[x] || x == b) continue;
      const float dxa = x < a ? d.at(x, a) : d.at(a, x);
      float& dxb = x < b ? d.at(x, b) : d.at(b, x);
      dxb = (size_a * dxa + size_b * dxb) / total - size_a * size_b * squared / (total * total);
      if (x < b) {
        if (neighbour[x] == a) neighbour[x] = b;
        if (dxb < mindist[x]) {
          mindist[x] = dxb;
          neighbour[x] = b;
        }
      }
    }
    recompute(b);
    node[b] = static_cast<std::uint32_t>(n + step);
    size[b] += size[a];
  }
  return merges;
}

std::vector<std::int32_t> ahc_flat_labels(const std::vector<AhcMerge>& merges, std::size_t leaves,
                                          float threshold) {
  std::vector<std::int32_t> labels(leaves, -1);
  if (leaves == 0) return labels;
  if (leaves == 1 || merges.size() + 1 != leaves) {
    // Without a complete tree every leaf stands alone.
    for (std::size_t i = 0; i < leaves; ++i) labels[i] = static_cast<std::int32_t>(i);
    return labels;
  }
  std::int32_t next = 0;
  auto label_all_below = [&](std::uint32_t top, std::int32_t label) {
    std::vector<std::uint32_t> stack{top};
    while (!stack.empty()) {
      const auto id = stack.back();
      stack.pop_back();
      if (id < leaves) {
        labels[id] = label;
      } else {
        const auto& merge = merges[id - leaves];
        stack.push_back(merge.high);
        stack.push_back(merge.low);
      }
    }
  };
  std::vector<std::uint32_t> walk{static_cast<std::uint32_t>(2 * leaves - 2)};
  while (!walk.empty()) {
    const auto id = walk.back();
    walk.pop_back();
    if (id < leaves) {
      labels[id] = next++;
      continue;
    }
    const auto& merge = merges[id - leaves];
    if (merge.height <= threshold) {
      label_all_below(id, next++);
    } else {
      walk.push_back(merge.high);
      walk.push_back(merge.low);
    }
  }
  return labels;
}

std::vector<std::int32_t> ahc_labels(const FloatRows& rows, float threshold) {
  const auto n = static_cast<std::size_t>(rows.rows());
  return ahc_flat_labels(ahc_dendrogram(rows), n, threshold);
}

}  // namespace ardvex::diarization
