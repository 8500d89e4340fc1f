#include <gtest/gtest.h>

#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {
namespace {

double centre(int frame) {
  return frame * kFrameStepSeconds + kFrameDurationSeconds / 2;
}

FloatRows columns(std::initializer_list<std::vector<float>> cols) {
  const auto frames = static_cast<Eigen::Index>(cols.begin()->size());
  FloatRows m(frames, static_cast<Eigen::Index>(cols.size()));
  Eigen::Index k = 0;
  for (const auto& col : cols) {
    for (Eigen::Index e = 0; e < frames; ++e) m(e, k) = col[static_cast<std::size_t>(e)];
    ++k;
  }
  return m;
}

TEST(DiarizationTurns, LabelsHaveAtLeastTwoDigits) {
  EXPECT_EQ(speaker_label(0), "SPEAKER_00");
  EXPECT_EQ(speaker_label(7), "SPEAKER_07");
  EXPECT_EQ(speaker_label(12), "SPEAKER_12");
  EXPECT_EQ(speaker_label(123), "SPEAKER_123");
}

TEST(DiarizationTurns, TurnsRunBetweenFrameCentresSortedByStart) {
  // Column 0: on from the first frame to frame 3; column 1: one frame at 2;
  // column 2: on in the last two frames; exactly 0.5 changes nothing.
  const auto activations = columns({{1, 1, 1, 0, 0.5f, 0},  //
                                    {0, 0, 1, 0, 0, 0},
                                    {0, 0, 0, 0.5f, 1, 1}});
  const auto turns = activations_to_turns(activations, kFrameStepSeconds, kFrameDurationSeconds);
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].speaker, "SPEAKER_00");
  EXPECT_DOUBLE_EQ(turns[0].start, 0.03096875);
  EXPECT_DOUBLE_EQ(turns[0].end, centre(3));
  EXPECT_EQ(turns[1].speaker, "SPEAKER_01");
  EXPECT_DOUBLE_EQ(turns[1].start, centre(2));
  EXPECT_DOUBLE_EQ(turns[1].end, centre(3));
  EXPECT_EQ(turns[2].speaker, "SPEAKER_02");
  EXPECT_DOUBLE_EQ(turns[2].start, centre(4));
  EXPECT_DOUBLE_EQ(turns[2].end, centre(5));  // still on: ends at the last centre
}

TEST(DiarizationTurns, EqualStartsKeepColumnOrderAndSingleFramesCollapse) {
  const auto turns = activations_to_turns(columns({{1}, {1}}), kFrameStepSeconds, kFrameDurationSeconds);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].speaker, "SPEAKER_00");
  EXPECT_EQ(turns[1].speaker, "SPEAKER_01");
  EXPECT_DOUBLE_EQ(turns[0].start, turns[0].end);
  EXPECT_TRUE(activations_to_turns(FloatRows(0, 0), kFrameStepSeconds, kFrameDurationSeconds).empty());
  EXPECT_TRUE(activations_to_turns(FloatRows(0, 3), kFrameStepSeconds, kFrameDurationSeconds).empty());
}

TEST(DiarizationTurns, MergeJoinsSameSpeakerTurnsWithinTheGap) {
  const std::vector<DiarizationSegment> turns = {
      {"SPEAKER_00", 0.0, 1.0}, {"SPEAKER_00", 1.2, 2.0}, {"SPEAKER_01", 2.1, 3.0}, {"SPEAKER_01", 3.6, 4.0}};
  const auto unchanged = merge_turns(turns, 0.0);
  ASSERT_EQ(unchanged.size(), 4u);
  const auto merged = merge_turns(turns, 0.5);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].speaker, "SPEAKER_00");
  EXPECT_DOUBLE_EQ(merged[0].end, 2.0);
  EXPECT_DOUBLE_EQ(merged[1].start, 2.1);
  EXPECT_DOUBLE_EQ(merged[2].start, 3.6);  // a gap of 0.6 is not below 0.5
  EXPECT_TRUE(merge_turns({}, 1.0).empty());
}

}  // namespace
}  // namespace ardvex::diarization
