// What the steps of the nucleus sampler share: its tuning constants, the
// float arithmetic of binades and spacings that makes a run of additions an
// integer sum, the sort key that is llama.cpp's order, and how the tokens
// are shared out over the team. The overview of the algorithm is in
// nucleus.hpp; each step has a file of its own:
//   nucleus.cpp              the pick: which path decides, the team and its chunks
//   nucleus_copy.cpp         the caller's logits copied, and their extremes
//   nucleus_passes.cpp       the two shared passes: exps and buckets, then bucket sums
//   nucleus_softmax_sum.cpp  the blocks rounded, and the softmax sum in token order
//   nucleus_plan.cpp         which buckets are added one by one, and each one's spacing
//   nucleus_gather.cpp       the few buckets gathered and added, to where top-p is reached
//   nucleus_draw.cpp         the bucket and then the token the draw falls on
//   nucleus_whole_list.cpp   the draw over the whole list when top-p is 1
//   nucleus_llama_order.cpp  llama.cpp's own order among equal logits and its samplers
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "key_set.hpp"

namespace ardvex::llamacpp::nucleus {

inline constexpr float kInf = std::numeric_limits<float>::infinity();
// llama.cpp's top-p sorts lists this short in place; its order is then the one to keep.
inline constexpr int32_t kShortList = 1024;
// Buckets of the logit's distance below the largest, spread over the
// logits' range up to kSpan; the last also holds everything further down.
inline constexpr uint32_t kBuckets = 2048;
static_assert(kBuckets <= KeySet::kKeyLimit);
inline constexpr float kSpan = 64.0f;
// A probability above this outweighs what estimating its bucket's mass from
// the bucket's middle may get wrong, so the plan takes its own.
inline constexpr double kHeavy = 0x1p-12;
// Tokens per step of the softmax sum; a thread's share is a multiple of it.
inline constexpr int32_t kBlock = 64;
// Below this a running sum's spacing is too fine to scale into a float.
inline constexpr float kSmallestGridSum = 0x1p-100f;
// Fewer tokens than this per thread cost more to share out than they save.
inline constexpr int32_t kTokensPerThread = 16384;
// How far a running sum may stray from its estimate before a bucket near a
// binade's edge or top-p is better added one by one.
inline constexpr double kEstimateSlack = 0x1p-12;


inline bool is_nan_or_plus_inf(float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  return (bits & 0x7fffffffu) > 0x7f800000u || bits == 0x7f800000u;
}

// m with 2^m ≤ v < 2^(m+1), for a positive normal v.
inline int binade_of(float v) { return static_cast<int>((std::bit_cast<uint32_t>(v) >> 23) & 0xffu) - 127; }
inline float power_of_two(int k) { return std::bit_cast<float>(static_cast<uint32_t>(k + 127) << 23); }
inline double power_of_two_d(int k) { return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52); }

// What rounding an addend to the spacing of the binade [2^m, 2^(m+1))
// multiplies it by: 2^(23 − m), exact for a float.
inline float grid_scale(float running) { return running >= kSmallestGridSum ? power_of_two(23 - binade_of(running)) : 0.0f; }

// A float running sum that stays in one binade rounds each addend to the
// binade's spacing, to nearest; unless an addend lies exactly half-way
// (then the sum's own last bit decides), a run of additions reaches the same
// float in any order, `units` spacings past where it began. The sum after
// the run, or nothing when it would reach `limit` or leave the binade.
inline std::optional<float> after_run(float from, double units, double limit) {
  const int m = binade_of(from);
  const double next = static_cast<double>(from) + units * power_of_two_d(m - 23);  // exact: integers below 2^53
  if (next >= power_of_two_d(m + 1) || next >= limit) return std::nullopt;
  return static_cast<float>(next);
}

struct Rounded {
  __m256 units;
  __m256 halfway;  // lanes that fell exactly half-way
};

__attribute__((target("avx2,fma"))) inline Rounded round_to_grid(__m256 v, __m256 scale) {
  const __m256 t = _mm256_mul_ps(v, scale);  // exact: a power of two
  const __m256 r = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 off = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(t, r));
  return {r, _mm256_cmp_ps(off, _mm256_set1_ps(0.5f), _CMP_EQ_OQ)};
}

__attribute__((target("avx2,fma"))) inline __m256d widen_sum(__m256 v) {
  return _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
}

__attribute__((target("avx2,fma"))) inline double sum_of(__m256d a) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, a);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// A key whose ascending order is llama.cpp's sort order (logit descending),
// equal logits by id.
inline uint64_t order_of(float logit, int32_t id) {
  const uint32_t bits = std::bit_cast<uint32_t>(logit);
  const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return (static_cast<uint64_t>(~ascending) << 32) | static_cast<uint32_t>(id);
}

inline int32_t id_of(uint64_t order) { return static_cast<int32_t>(order & 0xffffffffu); }

inline float logit_of(uint64_t order) {
  const uint32_t ascending = ~static_cast<uint32_t>(order >> 32);
  return std::bit_cast<float>((ascending & 0x80000000u) != 0 ? ascending & 0x7fffffffu : ~ascending);
}

inline void sort_in_order(auto begin, auto end) {
  std::sort(begin, end, [](const auto& x, const auto& y) { return x.order < y.order; });
}

// Token range [begin, end) of `thread` among `team`, in whole blocks but the last.
inline std::pair<int32_t, int32_t> share_of(int32_t n, int thread, int team) {
  const int32_t per = (n / team) / kBlock * kBlock;
  return {per * thread, thread + 1 == team ? n : per * (thread + 1)};
}

}  // namespace ardvex::llamacpp::nucleus
