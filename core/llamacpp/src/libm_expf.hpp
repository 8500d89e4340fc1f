// expf on eight floats at once, giving to the bit what the C library's own
// expf gives on this machine, so that sums of its results can be compared
// with llama.cpp's (which calls that expf one value at a time).
//
// glibc's x86-64 expf (the FMA variant its resolver picks on processors with
// AVX2 and FMA) reduces x·32/ln 2 to an integer k and a remainder r, takes
// 2^(k/32) from a 32-entry table and a cubic in r, all in double with fused
// multiply-adds, and rounds once to float. The lanes below do the same
// operations in the same order. Whether this machine's expf is that one is
// checked once against the library (libm_expf_lanes_usable); callers keep a
// path that calls expf itself for when it is not.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace ardvex::llamacpp {

// True when the processor has AVX2 and FMA and expf8 matched the library's
// expf on every value of the check (all the values at and below 0 that
// decide a softmax, the overflow edge and the special values).
bool libm_expf_lanes_usable();

namespace libm_expf_detail {

// 2^(i/32) as doubles, each less i << 47 in its bits, so that adding k << 47
// scales it by 2^(k/32 - i/32).
extern const uint64_t kTable[32];
inline constexpr uint64_t kInvLn2Scaled = 0x40471547652b82feULL;  // 32 / ln 2
inline constexpr uint64_t kShift = 0x4338000000000000ULL;         // 1.5 · 2^52
inline constexpr uint64_t kPoly0 = 0x3ebc6af84b912394ULL;
inline constexpr uint64_t kPoly1 = 0x3f2ebfce50fac4f3ULL;
inline constexpr uint64_t kPoly2 = 0x3f962e42ff0c52d6ULL;

__attribute__((target("avx2,fma"))) inline __m256d as_pd(uint64_t bits) {
  return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits)));
}

// Four lanes of the library's main path, valid for |x| < 88 and not NaN.
__attribute__((target("avx2,fma"))) inline __m128 expf4_main(__m128 x) {
  const __m256d xd = _mm256_cvtps_pd(x);
  const __m256d inv_ln2 = as_pd(kInvLn2Scaled);
  const __m256d shift = as_pd(kShift);
  const __m256d shifted = _mm256_fmadd_pd(inv_ln2, xd, shift);
  const __m256i ki = _mm256_castpd_si256(shifted);
  const __m256d kd = _mm256_sub_pd(shifted, shift);
  const __m256d r = _mm256_fmsub_pd(inv_ln2, xd, kd);
  const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
  const __m256i t = _mm256_add_epi64(
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kTable), index, 8), _mm256_slli_epi64(ki, 47));
  const __m256d s = _mm256_castsi256_pd(t);
  const __m256d z = _mm256_fmadd_pd(as_pd(kPoly0), r, as_pd(kPoly1));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d y = _mm256_fmadd_pd(r, as_pd(kPoly2), _mm256_set1_pd(1.0));
  y = _mm256_fmadd_pd(z, r2, y);
  y = _mm256_mul_pd(y, s);
  return _mm256_cvtpd_ps(y);
}

// Where the library's expf underflows to +0: x < log(2^-150).
inline constexpr float kUnderflowBelow = -0x1.9fe368p6f;

// The lanes outside the main path (|x| ≥ 88, NaN, infinities), by the library.
__m256 expf8_edges(__m256 x, __m256 main, int edge_lanes);

}  // namespace libm_expf_detail

// expf of each lane; only when libm_expf_lanes_usable().
__attribute__((target("avx2,fma"))) inline __m256 expf8(__m256 x) {
  using namespace libm_expf_detail;
  const __m256 main = _mm256_setr_m128(expf4_main(_mm256_castps256_ps128(x)), expf4_main(_mm256_extractf128_ps(x, 1)));
  // The library leaves its main path where the top 12 bits of |x| reach those of 88.
  const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7fffffff));
  const __m256i edge = _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(0x42afffff));
  const int edge_lanes = _mm256_movemask_ps(_mm256_castsi256_ps(edge));
  if (edge_lanes == 0) return main;
  // Below log(2^-150) (and at -inf) the library's answer is +0, and those
  // lanes are common (a vocabulary far below its largest logit): no call.
  const __m256 gone = _mm256_cmp_ps(x, _mm256_set1_ps(kUnderflowBelow), _CMP_LT_OQ);
  const int rest = edge_lanes & ~_mm256_movemask_ps(gone);
  const __m256 kept = _mm256_andnot_ps(gone, main);
  if (rest == 0) return kept;
  return expf8_edges(x, kept, rest);
}

}  // namespace ardvex::llamacpp
