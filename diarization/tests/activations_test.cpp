#include <gtest/gtest.h>

#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {
namespace {

// Seven chunks all starting at frame 0 with two frames and two local
// speakers mapped to global speakers 0 and 1, so each activation value is the
// number of chunks in which the speaker is active.
struct StackedChunks {
  FloatArray3 segmentations{7, 2, 3};
  std::vector<std::uint64_t> starts = std::vector<std::uint64_t>(7, 0);
  HardClusters hard = HardClusters::Constant(7, 3, -2);

  StackedChunks(int frame0_speaker0, int frame0_speaker1, int frame1_speaker0, int frame1_speaker1) {
    for (Eigen::Index c = 0; c < 7; ++c) {
      hard(c, 0) = 0;
      hard(c, 1) = 1;
    }
    const int on[2][2] = {{frame0_speaker0, frame0_speaker1}, {frame1_speaker0, frame1_speaker1}};
    for (std::size_t j = 0; j < 2; ++j) {
      for (std::size_t s = 0; s < 2; ++s) {
        for (int c = 0; c < on[j][s]; ++c) segmentations.at(static_cast<std::size_t>(c), j, s) = 1;
      }
    }
  }
  FloatRows run(ReconstructMethod method, std::vector<std::uint64_t> counts) const {
    PipelineConfig config;
    config.reconstruct_method = method;
    return reconstruct_activations(segmentations, starts, 2, hard, counts, config);
  }
};

TEST(DiarizationReconstruct, StickySelectionKeepsThePreviousSpeakerWithinTheMargin) {
  struct Case {
    ReconstructMethod method;
    int frame1_speaker0, frame1_speaker1;
    float expect0, expect1;
  };
  // Frame 0 selects speaker 1 (0 against 7); frame 1 asks for one speaker.
  const Case cases[] = {
      {ReconstructMethod::sticky_top_k, 7, 7, 0, 1},  // equal: stay with speaker 1
      {ReconstructMethod::sticky_top_k, 7, 6, 1, 0},  // a whole count apart: the larger wins
      {ReconstructMethod::top_k, 7, 7, 1, 0},         // equal: the lower column
      {ReconstructMethod::top_k, 6, 7, 0, 1},
  };
  for (const auto& c : cases) {
    const StackedChunks chunks(0, 7, c.frame1_speaker0, c.frame1_speaker1);
    const auto selected = chunks.run(c.method, {1, 1});
    ASSERT_EQ(selected.rows(), 2);
    ASSERT_EQ(selected.cols(), 2);
    EXPECT_EQ(selected(0, 0), 0.0f);
    EXPECT_EQ(selected(0, 1), 1.0f);
    EXPECT_EQ(selected(1, 0), c.expect0) << c.frame1_speaker0 << " vs " << c.frame1_speaker1;
    EXPECT_EQ(selected(1, 1), c.expect1) << c.frame1_speaker0 << " vs " << c.frame1_speaker1;
  }
}

TEST(DiarizationReconstruct, CountsSelectColumnsAndPadMissingSpeakers) {
  const StackedChunks chunks(3, 0, 2, 5);
  const auto none = chunks.run(ReconstructMethod::sticky_top_k, {0, 2});
  EXPECT_EQ(none.row(0).sum(), 0.0f);
  EXPECT_EQ(none.row(1).sum(), 2.0f);

  // Both local speakers on global speaker 0 while two people talk: the
  // second column exists only because the count asks for it, and is chosen.
  FloatArray3 segmentations(1, 3, 3);
  for (std::size_t j = 0; j < 3; ++j) segmentations.at(0, j, 0) = segmentations.at(0, j, 1) = 1;
  HardClusters hard(1, 3);
  hard << 0, 0, -2;
  const std::uint64_t starts[] = {0};
  const std::vector<std::uint64_t> counts = {1, 2, 2};
  const auto padded = reconstruct_activations(segmentations, starts, 3, hard, counts, PipelineConfig{});
  ASSERT_EQ(padded.cols(), 2);
  FloatRows expected(3, 2);
  expected << 1, 0, 1, 1, 1, 1;
  EXPECT_EQ(padded, expected);
}

TEST(DiarizationReconstruct, ManySpeakersUseAStableSort) {
  // 25 global speakers, one chunk each; count 3 picks the three largest.
  const std::size_t speakers = 25;
  FloatArray3 segmentations(speakers, 1, 3);
  HardClusters hard = HardClusters::Constant(static_cast<Eigen::Index>(speakers), 3, -2);
  std::vector<std::uint64_t> starts(speakers, 0);
  for (std::size_t k = 0; k < speakers; ++k) {
    hard(static_cast<Eigen::Index>(k), 0) = static_cast<std::int32_t>(k);
    segmentations.at(k, 0, 0) = (k == 4 || k == 17 || k == 21) ? 1.0f : 0.0f;
  }
  const std::vector<std::uint64_t> counts = {3};
  const auto selected = reconstruct_activations(segmentations, starts, 1, hard, counts, PipelineConfig{});
  ASSERT_EQ(selected.cols(), 25);
  for (Eigen::Index k = 0; k < 25; ++k) {
    EXPECT_EQ(selected(0, k), (k == 4 || k == 17 || k == 21) ? 1.0f : 0.0f) << k;
  }
}

TEST(DiarizationReconstruct, BinarizationHysteresisDurationsAndPadding) {
  struct Case {
    const char* what;
    std::vector<float> values;
    PipelineConfig config;
    std::vector<float> expected;
  };
  PipelineConfig hysteresis;
  hysteresis.onset = 0.7f;
  hysteresis.offset = 0.3f;
  PipelineConfig short_on;
  short_on.min_duration_on = 3;
  PipelineConfig short_off;
  short_off.min_duration_off = 2;
  PipelineConfig padded;
  padded.pad_onset = 1;
  padded.pad_offset = 2;
  const std::vector<Case> cases = {
      {"hysteresis", {0.5f, 0.8f, 0.5f, 0.3f, 0.2f, 0.6f, 0.7f}, hysteresis, {0, 1, 1, 1, 0, 0, 1}},
      {"short runs dropped", {1, 1, 0, 1, 1, 1, 0, 1}, short_on, {0, 0, 0, 1, 1, 1, 0, 0}},
      {"inner gaps filled, edge gaps kept", {0, 1, 0, 1, 0, 0, 1, 0}, short_off, {0, 1, 1, 1, 0, 0, 1, 0}},
      {"padding widens and clips", {0, 0, 1, 0, 0, 0, 0, 1}, padded, {0, 1, 1, 1, 1, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    FloatRows column(static_cast<Eigen::Index>(c.values.size()), 1);
    for (std::size_t i = 0; i < c.values.size(); ++i) column(static_cast<Eigen::Index>(i), 0) = c.values[i];
    const auto result = binarize_activations(column, c.config);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(result(static_cast<Eigen::Index>(i), 0), c.expected[i]) << c.what << " frame " << i;
    }
  }
}

}  // namespace
}  // namespace ardvex::diarization
