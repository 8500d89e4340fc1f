#include "nucleus.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "libm_expf.hpp"

#include "nucleus_shared.hpp"

namespace ardvex::llamacpp {

using namespace nucleus;

__attribute__((target("avx2,fma"))) void NucleusSampler::exps_and_buckets(const float* logits, Share& share,
                                                                          int32_t begin, int32_t end, float largest,
                                                                          float scale) {
  const __m256 vlargest = _mm256_set1_ps(largest);
  const __m256 vscale = _mm256_set1_ps(scale);
  const __m256 vlast = _mm256_set1_ps(static_cast<float>(kBuckets - 1));
  uint32_t* count = share.count.data();
  int32_t i = begin;
  // A block at a time: its exps back to back, so that the table lookups of
  // one lane group overlap the next, then its keys, then the counts.
  for (; i + kBlock <= end; i += kBlock) {
    __m256d block = _mm256_setzero_pd();
    for (int32_t v = i; v < i + kBlock; v += 8) {
      // The softmax's own subtraction, then the library's expf.
      const __m256 e = expf8(_mm256_sub_ps(_mm256_loadu_ps(logits + v), vlargest));
      _mm256_storeu_ps(exps_.data() + v, e);
      block = _mm256_add_pd(block, widen_sum(e));
    }
    for (int32_t v = i; v < i + kBlock; v += 8) {
      // A -inf logit is +inf below the largest: the last bucket.
      const __m256 x = _mm256_loadu_ps(logits + v);
      const __m256i k = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(_mm256_sub_ps(vlargest, x), vscale), vlast));
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(k, k), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(key_.data() + v), _mm256_castsi256_si128(packed));
    }
    for (int32_t v = i; v < i + kBlock; ++v) ++count[key_[static_cast<size_t>(v)]];
    const auto k = static_cast<size_t>(i / kBlock);
    if (k < block_mass_.size()) block_mass_[k] = sum_of(block);
  }
  for (; i < end; ++i) {
    const float e = expf(logits[i] - largest);
    exps_[static_cast<size_t>(i)] = e;
    const auto key = static_cast<uint16_t>(std::min((largest - logits[i]) * scale, static_cast<float>(kBuckets - 1)));
    key_[static_cast<size_t>(i)] = key;
    ++count[key];
  }
}

// Per bucket of the thread's tokens: the probabilities rounded to the
// planned spacing, whether one fell half-way, the draw's weights, and the
// tokens of the buckets added one by one.
void NucleusSampler::start_bucket_sums(Share& share) const {
  // Buckets past the last weighed one only ever take zeros (their spacing
  // and weights are 0), so the zeros left there stay.
  share.rounding.resize(kBuckets);
  std::fill_n(share.rounding.begin(), weighed_up_to_ + 1, Rounding{0.0, 0.0});
  share.gathered.clear();
  share.halfway.clear();
}

__attribute__((target("avx2,fma"))) void NucleusSampler::bucket_sums(const float* logits, Share& share, int32_t begin,
                                                                     int32_t end, float sum, float top) {
  Rounding* rounding = share.rounding.data();
  const __m256 vsum = _mm256_set1_ps(sum);
  const __m256 vtemperature = _mm256_set1_ps(temperature_);
  const __m256 vtop = _mm256_set1_ps(top);
  const __m256i vweighed_end = _mm256_set1_epi32(static_cast<int>(weighed_up_to_) + 1);
  // A block at a time: the lanes' arithmetic back to back, so that the
  // table lookups of one lane group overlap the next, then the additions
  // into the buckets.
  constexpr int kGroups = kBlock / 8;
  alignas(32) int32_t keys[kBlock];
  alignas(32) float units[kBlock];
  alignas(32) float weights[kBlock];
  int weighed_lanes[kGroups];
  int rare_lanes[kGroups];  // a half-way probability, or a bucket added one by one (spacing 0)
  int32_t i = begin;
  for (; i + kBlock <= end; i += kBlock) {
    bool any_rare = false;
    for (int g = 0; g < kGroups; ++g) {
      const int32_t at = i + 8 * g;
      const __m256i k = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key_.data() + at)));
      // Past the last bucket that can hold the cut nothing is needed.
      const __m256 weighed = _mm256_castsi256_ps(_mm256_cmpgt_epi32(vweighed_end, k));
      weighed_lanes[g] = _mm256_movemask_ps(weighed);
      rare_lanes[g] = 0;
      if (weighed_lanes[g] == 0) continue;
      const __m256 scale = _mm256_i32gather_ps(bucket_scale_.data(), k, 4);
      const Rounded r = round_to_grid(_mm256_div_ps(_mm256_loadu_ps(exps_.data() + at), vsum), scale);
      // The temperature's division and the dist sampler's subtraction, then expf.
      const __m256 l = _mm256_loadu_ps(logits + at);
      const __m256 w = _mm256_and_ps(expf8(_mm256_sub_ps(_mm256_div_ps(l, vtemperature), vtop)), weighed);
      _mm256_store_si256(reinterpret_cast<__m256i*>(keys + 8 * g), k);
      // A half-way probability's units wait for the parity before it.
      _mm256_store_ps(units + 8 * g, _mm256_andnot_ps(r.halfway, r.units));
      _mm256_store_ps(weights + 8 * g, w);
      const int one_by_one = _mm256_movemask_ps(_mm256_cmp_ps(scale, _mm256_setzero_ps(), _CMP_EQ_OQ));
      rare_lanes[g] = (_mm256_movemask_ps(r.halfway) | one_by_one) & weighed_lanes[g];
      any_rare = any_rare || rare_lanes[g] != 0;
    }
    for (int g = 0; g < kGroups; ++g) {
      if (weighed_lanes[g] == 0) continue;
      for (int j = 8 * g; j < 8 * g + 8; ++j) {
        Rounding& into = rounding[keys[j]];
        into.units += units[j];
        into.weight += weights[j];
      }
    }
    if (!any_rare) continue;
    for (int g = 0; g < kGroups; ++g) {
      for (int j = 0; j < 8; ++j) {
        if ((rare_lanes[g] & (1 << j)) == 0) continue;
        const int32_t at = i + 8 * g + j;
        if (bucket_scale_[key_[static_cast<size_t>(at)]] == 0.0f) {
          share.gathered.push_back(entry_of(logits, at));
        } else {
          mark_halfway(logits, share, at, sum);
        }
      }
    }
  }
  for (; i < end; ++i) {
    const size_t b = key_[static_cast<size_t>(i)];
    if (b > weighed_up_to_) continue;
    const float t = exps_[static_cast<size_t>(i)] / sum * bucket_scale_[b];
    const float r = std::nearbyint(t);
    if (std::fabs(t - r) == 0.5f && bucket_scale_[b] != 0.0f) {
      mark_halfway(logits, share, i, sum);
    } else {
      rounding[b].units += r;
    }
    rounding[b].weight += expf(logits[i] / temperature_ - top);
    if (bucket_scale_[b] == 0.0f) share.gathered.push_back(entry_of(logits, i));
  }
}

}  // namespace ardvex::llamacpp
