#include <algorithm>
#include <cmath>
#include <compare>

#include "ardvex/diarization/activity.hpp"

namespace ardvex::diarization {

namespace {

// All k-subsets of 0..n-1 in lexicographic order, appended to `out`.
void subsets(std::size_t n, std::size_t k, std::size_t from, std::vector<std::size_t>& current,
             std::vector<std::vector<std::size_t>>& out) {
  if (current.size() == k) {
    out.push_back(current);
    return;
  }
  for (std::size_t i = from; i < n; ++i) {
    current.push_back(i);
    subsets(n, k, i + 1, current, out);
    current.pop_back();
  }
}

}  // namespace

FloatMatrix build_powerset_mapping(std::size_t speakers, std::size_t max_set_size) {
  std::vector<std::vector<std::size_t>> classes;
  for (std::size_t size = 0; size <= max_set_size; ++size) {
    std::vector<std::size_t> current;
    subsets(speakers, size, 0, current, classes);
  }
  FloatMatrix mapping(classes.size(), speakers);
  for (std::size_t r = 0; r < classes.size(); ++r) {
    for (std::size_t s : classes[r]) mapping.at(r, s) = 1.0f;
  }
  return mapping;
}

FloatMatrix decode_powerset(const FloatMatrix& scores, const FloatMatrix& mapping) {
  FloatMatrix activity(scores.rows, mapping.cols);
  const std::size_t classes = std::min(scores.cols, mapping.rows);
  for (std::size_t f = 0; f < scores.rows; ++f) {
    if (classes == 0) continue;
    std::size_t best = 0;
    for (std::size_t c = 1; c < classes; ++c) {
      // Total order, and the last of equal maxima wins.
      if (std::strong_order(scores.at(f, c), scores.at(f, best)) >= 0) best = c;
    }
    std::copy(mapping.row(best).begin(), mapping.row(best).end(), activity.row(f).begin());
  }
  return activity;
}

FloatArray3 stack_segmentations(std::span<const FloatMatrix> window_scores, const FloatMatrix& mapping) {
  if (window_scores.empty()) return {};
  std::vector<FloatMatrix> decoded;
  decoded.reserve(window_scores.size());
  for (const auto& scores : window_scores) decoded.push_back(decode_powerset(scores, mapping));
  const std::size_t frames = decoded.front().rows;
  const std::size_t speakers = decoded.front().cols;
  FloatArray3 stacked(decoded.size(), frames, speakers);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const std::size_t n = std::min(decoded[i].data.size(), frames * speakers);
    std::copy_n(decoded[i].data.begin(), n,
                stacked.data.begin() + static_cast<std::ptrdiff_t>(i * frames * speakers));
  }
  return stacked;
}

}  // namespace ardvex::diarization
