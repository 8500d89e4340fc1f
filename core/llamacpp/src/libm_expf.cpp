#include "libm_expf.hpp"

#include <bit>
#include <cmath>

namespace ardvex::llamacpp {

namespace libm_expf_detail {

// 2^(i/32) correctly rounded to double, less i << 47.
const uint64_t kTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

__attribute__((target("avx2,fma"))) __m256 expf8_edges(__m256 x, __m256 main, int edge_lanes) {
  alignas(32) float in[8];
  alignas(32) float out[8];
  _mm256_store_ps(in, x);
  _mm256_store_ps(out, main);
  for (int lane = 0; lane < 8; ++lane) {
    if (edge_lanes & (1 << lane)) out[lane] = expf(in[lane]);
  }
  return _mm256_load_ps(out);
}

}  // namespace libm_expf_detail

namespace {

// Every value of `bits` from `first` to `last` in steps of `stride`, eight at
// a time, against the library.
__attribute__((target("avx2,fma"))) bool lanes_match(uint32_t first, uint32_t last, uint32_t stride) {
  alignas(32) float in[8];
  alignas(32) float out[8];
  uint64_t bits = first;
  while (bits <= last) {
    for (float& v : in) {
      v = std::bit_cast<float>(static_cast<uint32_t>(bits > last ? last : bits));
      bits += stride;
    }
    _mm256_store_ps(out, expf8(_mm256_load_ps(in)));
    for (int lane = 0; lane < 8; ++lane) {
      if (std::bit_cast<uint32_t>(out[lane]) != std::bit_cast<uint32_t>(expf(in[lane]))) return false;
    }
  }
  return true;
}

bool check_against_library() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
  // Softmax arguments run from 0 down past where expf underflows to 0
  // (-0 .. -104: bit patterns 0x80000000 .. 0xc2d00000); a stride coprime
  // to every table index and exponent step samples all of it, and the
  // positive side up to overflow is sampled more thinly; every value around
  // the underflow edge, and the finite ones below it, thinly.
  return lanes_match(0x80000000u, 0xc2d00000u, 4099) && lanes_match(0x00000000u, 0x42b20000u, 65521) &&
         lanes_match(0x42aff000u, 0x42b18000u, 1) && lanes_match(0xc2aff000u, 0xc2b00800u, 1) &&
         lanes_match(0xc2cff000u, 0xc2d00800u, 1) && lanes_match(0xc2cfe000u, 0xc2d00000u, 1) &&
         lanes_match(0xc2d00000u, 0xff7fffffu, 65537) && lanes_match(0x7f800000u, 0x7f800001u, 1) &&
         lanes_match(0xff800000u, 0xff800001u, 1) && lanes_match(0x00000000u, 0x00000100u, 1) &&
         lanes_match(0x80000000u, 0x80000100u, 1);
}

}  // namespace

bool libm_expf_lanes_usable() {
  static const bool usable = check_against_library();
  return usable;
}

}  // namespace ardvex::llamacpp
