#include "ocr/reading/ctc_decode.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

// Scores of one column: `best` gets `score`, the rest share what is left.
std::vector<float> column(size_t classes, size_t best, float score) {
  std::vector<float> c(classes, (1.0f - score) / static_cast<float>(classes - 1));
  c[best] = score;
  return c;
}

TEST(OnnxOcrCtcDecode, GreedyCtcMergesRepeatsAndDropsBlanks) {
  const CharacterTable table({"a", "b", "中"});  // classes: blank a b 中 space
  struct Case {
    const char* what;
    std::vector<size_t> best;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"repeats merge", {1, 1, 1, 2, 2}, "ab"},
      {"a blank separates a doubled letter", {1, 0, 1}, "aa"},
      {"leading and trailing blanks", {0, 0, 3, 0}, "中"},
      {"the last class is the space", {1, 4, 2}, "a b"},
      {"only blanks", {0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    std::vector<float> scores;
    for (size_t best : c.best) {
      const auto col = column(table.class_count(), best, 0.9f);
      scores.insert(scores.end(), col.begin(), col.end());
    }
    const Recognition read = ctc_greedy_decode(scores, c.best.size(), table);
    EXPECT_EQ(read.text, c.expected) << c.what;
  }
}

TEST(OnnxOcrCtcDecode, ConfidenceIsTheMeanOfTheKeptColumns) {
  const CharacterTable table({"a", "b"});
  std::vector<float> scores;
  // a (0.9), a again (0.5, merged away), blank (0.99, not kept), b (0.6).
  for (auto [best, score] :
       std::vector<std::pair<size_t, float>>{{1, 0.9f}, {1, 0.5f}, {0, 0.99f}, {2, 0.6f}}) {
    const auto col = column(table.class_count(), best, score);
    scores.insert(scores.end(), col.begin(), col.end());
  }
  const Recognition read = ctc_greedy_decode(scores, 4, table);
  EXPECT_EQ(read.text, "ab");
  EXPECT_NEAR(read.confidence, 0.75f, 1e-6);
  EXPECT_EQ(ctc_greedy_decode({}, 0, table).confidence, 0.0f);
}

}  // namespace
}  // namespace ardvex::onnx::ocr
