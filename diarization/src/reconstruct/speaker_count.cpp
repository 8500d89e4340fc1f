#include <cmath>

#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {
namespace {

// Nearest integer, halves to the even neighbour; a fraction within 1e-6 of
// one half counts as a half so that averages of binary activity round alike.
std::uint64_t round_count(float value) {
  const float lower = std::floor(value);
  const float fraction = value - lower;
  float rounded = 0.0f;
  if (fraction >= 0.499999f && fraction <= 0.500001f) {
    rounded = std::fmod(lower, 2.0f) == 0.0f ? lower : lower + 1.0f;
  } else {
    rounded = std::floor(value + 0.5f);
  }
  if (!(rounded > 0.0f)) return 0;
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace

std::vector<std::uint64_t> speaker_count_per_frame(const FloatArray3& segmentations,
                                                   std::span<const std::uint64_t> chunk_start_frames,
                                                   std::uint64_t total_frames) {
  std::vector<float> sums(total_frames, 0.0f);
  std::vector<std::uint32_t> covering(total_frames, 0);
  const auto chunks = std::min<std::size_t>(segmentations.dim0, chunk_start_frames.size());
  for (std::size_t m = 0; m < chunks; ++m) {
    const auto first = chunk_start_frames[m];
    for (std::size_t j = 0; j < segmentations.dim1; ++j) {
      if (first >= total_frames || j >= total_frames - first) break;
      const auto t = first + j;
      float activity = 0.0f;
      for (std::size_t s = 0; s < segmentations.dim2; ++s) activity += segmentations.at(m, j, s);
      sums[t] += activity;
      ++covering[t];
    }
  }
  std::vector<std::uint64_t> counts(total_frames, 0);
  for (std::uint64_t t = 0; t < total_frames; ++t) {
    if (covering[t] != 0) counts[t] = round_count(sums[t] / static_cast<float>(covering[t]));
  }
  return counts;
}

}  // namespace ardvex::diarization
