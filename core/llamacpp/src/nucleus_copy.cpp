#include "nucleus.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "nucleus_shared.hpp"

namespace ardvex::llamacpp {

using namespace nucleus;

// The caller's logits, copied by this thread alone into own_logits_ for the
// team to read, and their extremes. Were the other threads to read the
// caller's buffer, their processors' caches would keep copies of it, and
// llama.cpp's next decode, writing the next logits there, would wait for
// every line to be taken back from them (three times as long as the copy
// into a buffer only this thread holds). Streaming stores keep the copy out
// of this thread's cache, so the team reads it from memory rather than from
// under this thread. Each stretch is scanned while it is in this thread's
// first-level cache.
__attribute__((target("avx2,fma"))) NucleusSampler::Extremes NucleusSampler::own_copy(const float* logits, int32_t n,
                                                                                      float reach) {
  const auto size = static_cast<size_t>(n);
  if (own_size_ < size) {
    // Whole lanes, each aligned for the streaming stores.
    own_logits_.reset(static_cast<float*>(std::aligned_alloc(32, (size + 7) / 8 * 8 * sizeof(float))));
    if (!own_logits_) throw std::bad_alloc();
    own_size_ = size;
  }
  float* out = own_logits_.get();
  Extremes all{-kInf, kInf, false};
  constexpr size_t kStretch = 2048;
  for (size_t begin = 0; begin < size; begin += kStretch) {
    const size_t end = std::min(size, begin + kStretch);
    size_t i = begin;
    for (; i + 8 <= end; i += 8) _mm256_stream_ps(out + i, _mm256_loadu_ps(logits + i));
    for (; i < end; ++i) out[i] = logits[i];
    const Extremes stretch = scan(logits, static_cast<int32_t>(begin), static_cast<int32_t>(end));
    all.add(stretch);
    // The whole stretch within reach of the largest so far, or only some of it.
    const float floor = all.largest - reach;
    all.near_smallest = std::min(all.near_smallest, stretch.smallest >= floor
                                                        ? stretch.smallest
                                                        : smallest_from(logits, static_cast<int32_t>(begin),
                                                                        static_cast<int32_t>(end), floor));
  }
  _mm_sfence();  // the team sees the streamed lanes before it reads them
  return all;
}

// The smallest of logits [begin, end) at or above `floor` (kNoLogit: none).
__attribute__((target("avx2,fma"))) float NucleusSampler::smallest_from(const float* logits, int32_t begin,
                                                                        int32_t end, float floor) {
  const __m256 vfloor = _mm256_set1_ps(floor);
  __m256 bottom = _mm256_set1_ps(kNoLogit);
  int32_t i = begin;
  for (; i + 8 <= end; i += 8) {
    const __m256 x = _mm256_loadu_ps(logits + i);
    const __m256 within = _mm256_cmp_ps(x, vfloor, _CMP_GE_OQ);  // false for NaN
    bottom = _mm256_min_ps(bottom, _mm256_blendv_ps(_mm256_set1_ps(kNoLogit), x, within));
  }
  alignas(32) float b[8];
  _mm256_store_ps(b, bottom);
  float out = kNoLogit;
  for (const float v : b) out = std::min(out, v);
  for (; i < end; ++i) {
    if (logits[i] >= floor) out = std::min(out, logits[i]);
  }
  return out;
}

void NucleusSampler::Extremes::add(const Extremes& x) {
  unordered = unordered || x.unordered;
  largest = std::max(largest, x.largest);
  smallest = std::min(smallest, x.smallest);
}

__attribute__((target("avx2,fma"))) NucleusSampler::Extremes NucleusSampler::scan(const float* logits, int32_t begin,
                                                                                  int32_t end) {
  __m256 top = _mm256_set1_ps(-kInf);
  __m256 bottom = _mm256_set1_ps(kInf);
  __m256i odd = _mm256_setzero_si256();
  const __m256i plus_inf = _mm256_set1_epi32(0x7f800000);
  int32_t i = begin;
  for (; i + 8 <= end; i += 8) {
    const __m256 x = _mm256_loadu_ps(logits + i);
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff));
    odd = _mm256_or_si256(odd,
                          _mm256_or_si256(_mm256_cmpgt_epi32(magnitude, plus_inf), _mm256_cmpeq_epi32(bits, plus_inf)));
    top = _mm256_max_ps(top, x);
    const __m256 finite = _mm256_cmp_ps(x, _mm256_set1_ps(-kInf), _CMP_NEQ_OQ);
    bottom = _mm256_min_ps(bottom, _mm256_blendv_ps(_mm256_set1_ps(kInf), x, finite));
  }
  Extremes out{-kInf, kInf, !_mm256_testz_si256(odd, odd)};
  alignas(32) float t[8];
  alignas(32) float b[8];
  _mm256_store_ps(t, top);
  _mm256_store_ps(b, bottom);
  for (int lane = 0; lane < 8; ++lane) {
    out.largest = std::max(out.largest, t[lane]);
    out.smallest = std::min(out.smallest, b[lane]);
  }
  for (; i < end; ++i) {
    out.unordered = out.unordered || is_nan_or_plus_inf(logits[i]);
    if (std::isnan(logits[i])) continue;
    out.largest = std::max(out.largest, logits[i]);
    if (logits[i] != -kInf) out.smallest = std::min(out.smallest, logits[i]);
  }
  return out;
}

}  // namespace ardvex::llamacpp
