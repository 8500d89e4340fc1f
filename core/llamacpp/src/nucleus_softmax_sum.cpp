#include "nucleus.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "nucleus_shared.hpp"

namespace ardvex::llamacpp {

using namespace nucleus;

// Each whole block of the thread's tokens rounded to the spacing of the
// binade its estimated softmax sum starts in (`before` where the share
// begins), and the runs of blocks that can be added at once: one spacing,
// no half-way addend. A block's half-way addends are kept apart, with the
// parity of the units before each in the block, for the sum to round them.
__attribute__((target("avx2,fma"))) void NucleusSampler::block_runs(Share& share, double before, float heavy) {
  share.runs.clear();
  share.block_halfway.clear();
  share.heavy.clear();
  const __m256 vheavy = _mm256_set1_ps(heavy);
  const size_t first = static_cast<size_t>(share.begin / kBlock);
  const size_t end = std::min(static_cast<size_t>(share.end / kBlock), block_mass_.size());
  for (size_t k = first; k < end; ++k) {
    block_scale_[k] = grid_scale(static_cast<float>(before));
    before += block_mass_[k];
    const __m256 scale = _mm256_set1_ps(block_scale_[k]);
    __m256d units = _mm256_setzero_pd();
    __m256 halfway = _mm256_setzero_ps();
    __m256 heavy_lanes = _mm256_setzero_ps();
    for (size_t v = 0; v < kBlock; v += 8) {
      const __m256 e = _mm256_loadu_ps(exps_.data() + k * kBlock + v);
      const Rounded r = round_to_grid(e, scale);
      units = _mm256_add_pd(units, widen_sum(_mm256_andnot_ps(r.halfway, r.units)));
      halfway = _mm256_or_ps(halfway, r.halfway);
      heavy_lanes = _mm256_or_ps(heavy_lanes, _mm256_cmp_ps(e, vheavy, _CMP_GE_OQ));
    }
    if (_mm256_movemask_ps(heavy_lanes) != 0) {
      for (size_t j = k * kBlock; j < (k + 1) * kBlock; ++j) {
        if (exps_[j] >= heavy) share.heavy.push_back({key_[j], exps_[j]});
      }
    }
    block_units_[k] = sum_of(units);
    const bool has_halfway = _mm256_movemask_ps(halfway) != 0;
    block_halfway_[k] = static_cast<uint8_t>(has_halfway);
    if (has_halfway && block_scale_[k] != 0.0f) block_halfway_first_[k] = note_block_halfway(share, k);
    const bool walked = has_halfway || block_scale_[k] == 0.0f;
    BlockRun* last = share.runs.empty() ? nullptr : &share.runs.back();
    if (!walked && last != nullptr && last->clean && last->scale == block_scale_[k]) {
      last->end = k + 1;
      last->units += block_units_[k];
    } else {
      share.runs.push_back({k, k + 1, block_units_[k], block_scale_[k], !walked});
    }
  }
}

// Block k's half-way addends, in token order, appended to the share's list;
// where they begin there. The parity before each is that of the odd units
// of the other lanes before it.
__attribute__((target("avx2,fma"))) uint32_t NucleusSampler::note_block_halfway(Share& share, size_t k) {
  static_assert(kBlock == 64, "a lane mask per block");
  const auto first = static_cast<uint32_t>(share.block_halfway.size());
  const __m256 scale = _mm256_set1_ps(block_scale_[k]);
  uint64_t halfway = 0;
  uint64_t odd = 0;  // lanes of odd units, half-way ones left out
  for (size_t v = 0; v < kBlock; v += 8) {
    const Rounded r = round_to_grid(_mm256_loadu_ps(exps_.data() + k * kBlock + v), scale);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 odd_units =
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_cvtps_epi32(r.units), one), one));
    const auto odd_lanes = static_cast<uint64_t>(_mm256_movemask_ps(_mm256_andnot_ps(r.halfway, odd_units)));
    halfway |= static_cast<uint64_t>(_mm256_movemask_ps(r.halfway)) << v;
    odd |= odd_lanes << v;
  }
  for (uint64_t lanes = halfway; lanes != 0; lanes &= lanes - 1) {
    const int j = std::countr_zero(lanes);
    const float t = exps_[k * kBlock + static_cast<size_t>(j)] * block_scale_[k];
    const auto parity = static_cast<uint8_t>(std::popcount(odd & ((uint64_t{1} << j) - 1)) & 1);
    share.block_halfway.push_back({static_cast<uint32_t>(k), t - 0.5f, parity});
  }
  return first;
}

// The float sum decides every probability's last bit, and so where the
// nucleus ends: a run of blocks at a time where it is exact, then a block at
// a time (its half-way addends rounded to even by the parity before each),
// token by token where neither is.
float NucleusSampler::softmax_sum(int team) {
  float sum = 0.0f;
  const auto add_block = [&](const Share& share, size_t k) {
    // A spacing of 0 is a sum too small to scale: token by token.
    if (block_scale_[k] != 0.0f && block_scale_[k] == grid_scale(sum)) {
      double units = block_units_[k];
      if (block_halfway_[k] != 0) {
        auto at = static_cast<uint64_t>(sum * block_scale_[k]);  // exact: an integer below 2^24
        for (size_t h = block_halfway_first_[k]; h < share.block_halfway.size() && share.block_halfway[h].block == k;
             ++h) {
          const BlockHalfway& half = share.block_halfway[h];
          const auto floor = static_cast<uint64_t>(half.floor);
          // The sum before it: where the block began, the units before it, the ones rounded so far.
          const uint64_t odd = (at + half.parity_before + floor) & 1u;  // ties to even
          at += floor + odd;
          units += static_cast<double>(floor + odd);
        }
      }
      if (const auto next = after_run(sum, units, std::numeric_limits<double>::infinity())) {
        sum = *next;
        return;
      }
    }
    for (size_t j = 0; j < kBlock; ++j) sum += exps_[k * kBlock + j];
  };
  for (int t = 0; t < team; ++t) {
    const Share& share = shares_[static_cast<size_t>(t)];
    for (const BlockRun& run : share.runs) {
      if (run.clean && run.scale == grid_scale(sum)) {
        if (const auto next = after_run(sum, run.units, std::numeric_limits<double>::infinity())) {
          sum = *next;
          continue;
        }
      }
      for (size_t k = run.first; k < run.end; ++k) add_block(share, k);
    }
  }
  for (size_t i = block_mass_.size() * kBlock; i < exps_.size(); ++i) sum += exps_[i];
  return sum;
}

// The softmax sum from the blocks' sums in double.
double NucleusSampler::estimated_softmax_sum() const {
  double sum = mass_of_blocks(0, block_mass_.size());
  for (size_t i = block_mass_.size() * kBlock; i < exps_.size(); ++i) sum += static_cast<double>(exps_[i]);
  return sum;
}

// The blocks' sums [first, end), in any order.
__attribute__((target("avx2,fma"))) double NucleusSampler::mass_of_blocks(size_t first, size_t end) const {
  __m256d a = _mm256_setzero_pd();
  __m256d b = _mm256_setzero_pd();
  size_t k = first;
  for (; k + 8 <= end; k += 8) {
    a = _mm256_add_pd(a, _mm256_loadu_pd(block_mass_.data() + k));
    b = _mm256_add_pd(b, _mm256_loadu_pd(block_mass_.data() + k + 4));
  }
  double sum = sum_of(_mm256_add_pd(a, b));
  for (; k < end; ++k) sum += block_mass_[k];
  return sum;
}

}  // namespace ardvex::llamacpp
