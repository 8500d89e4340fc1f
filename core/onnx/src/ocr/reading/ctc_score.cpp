#include "ocr/reading/ctc_score.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

constexpr double kImpossible = -1e30;
// A score the recogniser gives as 0 still leaves a reading possible.
constexpr float kLeastScore = 1e-12f;

double add_logs(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b <= kImpossible) return a;
  return a + std::log1p(std::exp(b - a));
}

}  // namespace

double ctc_log_probability(std::span<const float> scores, size_t classes, size_t from, size_t to,
                           std::span<const size_t> labels) {
  // The forward pass over the labels with a blank before, between and after
  // them: state 2k+1 is label k, the even states blanks.
  const size_t states = 2 * labels.size() + 1;
  const auto label_of = [&](size_t s) { return s % 2 == 0 ? size_t{0} : labels[s / 2]; };
  const auto log_score = [&](size_t t, size_t s) {
    return std::log(std::max(scores[t * classes + label_of(s)], kLeastScore));
  };
  if (to <= from) return labels.empty() ? 0.0 : kImpossible;
  std::vector<double> alpha(states, kImpossible), next(states);
  alpha[0] = log_score(from, 0);
  if (states > 1) alpha[1] = log_score(from, 1);
  for (size_t t = from + 1; t < to; ++t) {
    for (size_t s = 0; s < states; ++s) {
      double reach = alpha[s];
      if (s >= 1) reach = add_logs(reach, alpha[s - 1]);
      // A label may follow the label before it straight away unless the
      // two are the same, which only a blank between keeps apart.
      if (s >= 2 && s % 2 == 1 && label_of(s) != label_of(s - 2)) reach = add_logs(reach, alpha[s - 2]);
      next[s] = reach <= kImpossible ? kImpossible : reach + log_score(t, s);
    }
    std::swap(alpha, next);
  }
  double total = alpha[states - 1];
  if (states > 1) total = add_logs(total, alpha[states - 2]);
  return total;
}

}  // namespace ardvex::onnx::ocr
