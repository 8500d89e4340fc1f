#include "libm_expf.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace ardvex::llamacpp {
namespace {

// Bit patterns [first, last] in steps of `stride` of floats whose expf8 differs from expf.
__attribute__((target("avx2,fma"))) uint64_t mismatches(uint32_t first, uint32_t last, uint32_t stride, uint32_t* example) {
  uint64_t wrong = 0;
  alignas(32) float in[8];
  alignas(32) float out[8];
  for (uint64_t bits = first; bits <= last; bits += 8ull * stride) {
    for (uint32_t lane = 0; lane < 8; ++lane) {
      in[lane] = std::bit_cast<float>(static_cast<uint32_t>(std::min<uint64_t>(bits + lane * stride, last)));
    }
    _mm256_store_ps(out, expf8(_mm256_load_ps(in)));
    for (int lane = 0; lane < 8; ++lane) {
      if (std::bit_cast<uint32_t>(out[lane]) != std::bit_cast<uint32_t>(expf(in[lane]))) {
        if (wrong++ == 0) *example = std::bit_cast<uint32_t>(in[lane]);
      }
    }
  }
  return wrong;
}

// Every float a softmax can hand to expf (0 down to where it underflows,
// and -inf), and positive ones up to overflow: the samplers' sums are
// compared bit for bit with llama.cpp's, which calls the library's expf.
TEST(EngineLibmExpf, LanesGiveTheLibrarysValueForEveryArgument) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2/FMA here";
  ASSERT_TRUE(libm_expf_lanes_usable());
  struct Range {
    const char* name;
    uint32_t first;
    uint32_t last;
    uint32_t stride = 1;
  };
  const Range ranges[] = {
      {"-0 to -104", 0x80000000u, 0xc2d00000u},
      {"below -104 to -inf", 0xc2d00000u, 0xff800000u, 257},
      {"+0 to 89, every 7th", 0x00000000u, 0x42b20000u, 7},
      {"89 to +inf", 0x42b20000u, 0x7f800000u, 257},
      {"NaNs", 0x7f800001u, 0x7f800100u},
  };
  for (const Range& r : ranges) {
    uint32_t example = 0;
    EXPECT_EQ(mismatches(r.first, r.last, r.stride, &example), 0u)
        << r.name << ", first at " << std::bit_cast<float>(example) << " (0x" << std::hex << example << ")";
  }
}

}  // namespace
}  // namespace ardvex::llamacpp
