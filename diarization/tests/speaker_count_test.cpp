#include <gtest/gtest.h>

#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {
namespace {

TEST(DiarizationSpeakerCount, AveragesRoundHalvesToEven) {
  struct Case {
    float a, b, c;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {1.0f, 0.5f, 0.0f, 2},        // 1.5
      {1.0f, 1.0f, 0.5f, 2},        // 2.5
      {0.5f, 0.0f, 0.0f, 0},        // 0.5
      {0.4999995f, 0.0f, 0.0f, 0},  // within the half band
      {0.499998f, 0.0f, 0.0f, 0},   // below it, nearest
      {0.500002f, 0.0f, 0.0f, 1},   // above it, nearest
      {1.0f, 0.4f, 0.0f, 1},        // 1.4
      {1.0f, 1.0f, 1.0f, 3},        // 3
      {-1.0f, 0.0f, 0.0f, 0},       // negative results become 0
  };
  for (const auto& c : cases) {
    FloatArray3 segmentations(1, 1, 3);
    segmentations.at(0, 0, 0) = c.a;
    segmentations.at(0, 0, 1) = c.b;
    segmentations.at(0, 0, 2) = c.c;
    const std::uint64_t starts[] = {0};
    EXPECT_EQ(speaker_count_per_frame(segmentations, starts, 1), std::vector<std::uint64_t>{c.expected})
        << c.a << " " << c.b << " " << c.c;
  }
}

TEST(DiarizationSpeakerCount, AveragesOverlappingChunksAndLeavesUncoveredFramesAtZero) {
  // Two chunks of 4 frames starting at 0 and 2 on a grid of 8 frames.
  FloatArray3 segmentations(2, 4, 3);
  for (std::size_t j = 0; j < 4; ++j) {
    segmentations.at(0, j, 0) = 1;
    segmentations.at(1, j, 0) = 1;
    segmentations.at(1, j, 1) = 1;
  }
  const std::uint64_t starts[] = {0, 2};
  // Frames 2 and 3: (1 + 2) / 2 = 1.5 -> 2; frames 4, 5: 2; frames 6, 7: none.
  EXPECT_EQ(speaker_count_per_frame(segmentations, starts, 8),
            (std::vector<std::uint64_t>{1, 1, 2, 2, 2, 2, 0, 0}));
  // A grid shorter than the chunks drops their overhang.
  EXPECT_EQ(speaker_count_per_frame(segmentations, starts, 3), (std::vector<std::uint64_t>{1, 1, 2}));
  EXPECT_TRUE(speaker_count_per_frame(FloatArray3(0, 589, 3), {}, 0).empty());
}

}  // namespace
}  // namespace ardvex::diarization
