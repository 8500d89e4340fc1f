#include "ocr/reading/ctc_decode.hpp"

#include <algorithm>

namespace ardvex::onnx::ocr {

Recognition ctc_greedy_decode(std::span<const float> scores, size_t columns, const CharacterTable& table) {
  const size_t classes = table.class_count();
  Recognition out;
  size_t kept = 0;
  double score_sum = 0.0;
  size_t previous = 0;
  for (size_t t = 0; t < columns; ++t) {
    const auto column = scores.subspan(t * classes, classes);
    const size_t best = static_cast<size_t>(std::ranges::max_element(column) - column.begin());
    if (best != 0 && (t == 0 || best != previous)) {
      out.text += table.at(best);
      out.characters.push_back({table.at(best), t, column[best]});
      score_sum += column[best];
      ++kept;
    }
    previous = best;
  }
  out.confidence = kept == 0 ? 0.0f : static_cast<float>(score_sum / static_cast<double>(kept));
  return out;
}

}  // namespace ardvex::onnx::ocr
