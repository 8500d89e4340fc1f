// The predicted class of one row of scores: the first of equal maxima, and
// never a NaN score; class 0 when no score beats minus infinity.
#pragma once

#include <cstddef>
#include <limits>
#include <span>

namespace ardvex::onnx {

inline std::size_t best_class(std::span<const float> scores) {
  std::size_t best = 0;
  float best_score = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > best_score) {
      best = i;
      best_score = scores[i];
    }
  }
  return best;
}

}  // namespace ardvex::onnx
