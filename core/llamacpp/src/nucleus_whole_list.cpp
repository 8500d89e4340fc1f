#include "nucleus.hpp"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "libm_expf.hpp"

#include "nucleus_shared.hpp"

namespace ardvex::llamacpp {

using namespace nucleus;

std::optional<llama_token> NucleusSampler::pick_from_whole_list(const float* logits, int32_t n, const Extremes& all,
                                                               double u, int threads) {
  if (all.unordered || all.largest == -kInf) return std::nullopt;
  const int team_limit = std::clamp(std::min(threads, n / kTokensPerThread), 1, static_cast<int>(kMaxTeam));
  if (shares_.size() < static_cast<size_t>(team_limit)) shares_.resize(static_cast<size_t>(team_limit));
  const size_t blocks = static_cast<size_t>(n) / kBlock;
  block_mass_.assign(blocks, 0.0);
#pragma omp parallel num_threads(team_limit)
  {
    const Share& share = enter_share(n);
    block_weights(logits, share.begin, share.end, all.largest / temperature_);
  }

  // The block where the drawn share falls, with a margin for the order the
  // sums were taken in, then the token there; llama.cpp's dist sampler adds
  // the weights in double, token by token.
  const float top = all.largest / temperature_;
  const auto weight_of = [&](int32_t i) { return static_cast<double>(expf(logits[i] / temperature_ - top)); };
  double total = 0.0;
  for (const double w : block_mass_) total += w;
  for (auto i = static_cast<int32_t>(blocks * kBlock); i < n; ++i) total += weight_of(i);
  const double target = total * u;
  const double margin = static_cast<double>(n + 2) * 0x1p-50 * total;
  double before = 0.0;
  size_t k = 0;
  while (k < blocks && before + block_mass_[k] < target) before += block_mass_[k++];
  const auto first = static_cast<int32_t>(k * kBlock);
  const int32_t end = k < blocks ? first + kBlock : n;
  if (target - before <= margin || (k < blocks && before + block_mass_[k] - target <= margin)) return std::nullopt;
  double reached = before;
  for (int32_t i = first; i < end; ++i) {
    const double w = weight_of(i);
    if (reached + w < target) {
      reached += w;
      continue;
    }
    if (target - reached <= margin || reached + w - target <= margin) return std::nullopt;
    return i;
  }
  return std::nullopt;  // past the end within the margin
}

// Each whole block's weights (the temperature's division, the dist
// sampler's subtraction, the library's expf) summed in double.
__attribute__((target("avx2,fma"))) void NucleusSampler::block_weights(const float* logits, int32_t begin, int32_t end,
                                                                       float top) {
  const __m256 vtemperature = _mm256_set1_ps(temperature_);
  const __m256 vtop = _mm256_set1_ps(top);
  const size_t last = std::min(static_cast<size_t>(end / kBlock), block_mass_.size());
  for (auto k = static_cast<size_t>(begin / kBlock); k < last; ++k) {
    __m256d acc = _mm256_setzero_pd();
    for (size_t v = 0; v < kBlock; v += 8) {
      const __m256 l = _mm256_loadu_ps(logits + k * kBlock + v);
      acc = _mm256_add_pd(acc, widen_sum(expf8(_mm256_sub_ps(_mm256_div_ps(l, vtemperature), vtop))));
    }
    block_mass_[k] = sum_of(acc);
  }
}

}  // namespace ardvex::llamacpp
