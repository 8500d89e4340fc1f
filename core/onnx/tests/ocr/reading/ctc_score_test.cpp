#include "ocr/reading/ctc_score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

constexpr size_t kClasses = 3;  // the blank and two characters

// Columns of softmaxed scores drawn at random.
std::vector<float> random_scores(size_t columns, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> draw(0.05f, 1.0f);
  std::vector<float> scores(columns * kClasses);
  for (size_t t = 0; t < columns; ++t) {
    float sum = 0.0f;
    for (size_t k = 0; k < kClasses; ++k) sum += scores[t * kClasses + k] = draw(random);
    for (size_t k = 0; k < kClasses; ++k) scores[t * kClasses + k] /= sum;
  }
  return scores;
}

// The probability of `labels` summed over every path of classes through
// columns [from, to) that CTC reads as them (repeats merged, blanks dropped).
double by_every_path(const std::vector<float>& scores, size_t from, size_t to,
                     const std::vector<size_t>& labels) {
  const size_t length = to - from;
  size_t paths = 1;
  for (size_t t = 0; t < length; ++t) paths *= kClasses;
  double total = 0.0;
  for (size_t path = 0; path < paths; ++path) {
    std::vector<size_t> read;
    size_t previous = 0;
    double probability = 1.0;
    size_t rest = path;
    for (size_t t = 0; t < length; ++t) {
      const size_t k = rest % kClasses;
      rest /= kClasses;
      probability *= scores[(from + t) * kClasses + k];
      if (k != 0 && (t == 0 || k != previous)) read.push_back(k);
      previous = k;
    }
    if (read == labels) total += probability;
  }
  return total;
}

TEST(OnnxOcrCtcScore, SumsEveryPathThatReadsTheLabels) {
  const std::vector<float> scores = random_scores(8, 7);
  struct Case {
    size_t from, to;
    std::vector<size_t> labels;
  };
  const std::vector<Case> cases = {
      {0, 8, {}},        {0, 8, {1}}, {0, 8, {1, 2}},       {0, 8, {1, 1}}, {0, 8, {2, 1, 2}},
      {2, 7, {1, 1, 2}}, {3, 4, {2}}, {1, 8, {1, 2, 1, 2}}, {0, 3, {1, 1}}, {4, 8, {2, 2, 1}},
  };
  for (const auto& c : cases) {
    const double expected = by_every_path(scores, c.from, c.to, c.labels);
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(ctc_log_probability(scores, kClasses, c.from, c.to, c.labels), std::log(expected), 1e-4)
        << c.from << ".." << c.to << ", " << c.labels.size() << " labels";
  }
}

TEST(OnnxOcrCtcScore, TooFewColumnsCannotReadTheLabels) {
  const std::vector<float> scores = random_scores(4, 3);
  // A doubled letter needs a blank between its two: three columns.
  EXPECT_LT(ctc_log_probability(scores, kClasses, 0, 2, std::vector<size_t>{1, 1}), -1e20);
  EXPECT_LT(ctc_log_probability(scores, kClasses, 1, 3, std::vector<size_t>{1, 2, 1}), -1e20);
  EXPECT_LT(ctc_log_probability(scores, kClasses, 2, 2, std::vector<size_t>{1}), -1e20);
  EXPECT_EQ(ctc_log_probability(scores, kClasses, 2, 2, std::vector<size_t>{}), 0.0);
}

}  // namespace
}  // namespace ardvex::onnx::ocr
