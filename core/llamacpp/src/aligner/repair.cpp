#include "aligner/repair.hpp"

#include <algorithm>
#include <optional>

namespace ardvex::llamacpp::aligner {

std::vector<int64_t> fix_timestamp(const std::vector<int64_t>& t) {
  const size_t n = t.size();
  if (n == 0) return {};
  // Longest never-decreasing subsequence; the earliest predecessor wins ties.
  std::vector<size_t> length(n, 1);
  std::vector<std::optional<size_t>> previous(n);
  for (size_t j = 1; j < n; ++j) {
    for (size_t i = 0; i < j; ++i) {
      if (t[j] >= t[i] && length[i] + 1 > length[j]) {
        length[j] = length[i] + 1;
        previous[j] = i;
      }
    }
  }
  const size_t best = static_cast<size_t>(std::max_element(length.begin(), length.end()) - length.begin());
  std::vector<bool> kept(n, false);
  for (std::optional<size_t> at = best; at; at = previous[*at]) kept[*at] = true;

  std::vector<int64_t> out = t;
  for (size_t j = 0; j < n;) {
    if (kept[j]) {
      ++j;
      continue;
    }
    size_t k = j;
    while (k < n && !kept[k]) ++k;
    const size_t run = k - j;
    const bool has_left = j > 0;
    const bool has_right = k < n;
    const int64_t left = has_left ? t[j - 1] : 0;
    const int64_t right = has_right ? t[k] : 0;
    if (has_left && has_right) {
      if (run <= 2) {
        out[j] = left;
        if (run == 2) out[j + 1] = right;
      } else {
        const double step = static_cast<double>(right - left) / static_cast<double>(run + 1);
        for (size_t o = 0; o < run; ++o) {
          out[j + o] = static_cast<int64_t>(static_cast<double>(left) + step * static_cast<double>(o + 1));
        }
      }
    } else {
      for (size_t o = 0; o < run; ++o) out[j + o] = has_left ? left : right;
    }
    j = k;
  }
  return out;
}

}  // namespace ardvex::llamacpp::aligner
