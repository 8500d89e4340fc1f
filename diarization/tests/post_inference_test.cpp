#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ardvex/diarization/reconstruct.hpp"
#include "fixtures.hpp"

namespace ardvex::diarization {
namespace {

constexpr std::size_t kFrames = 589;
constexpr float kQuietNaN = std::numeric_limits<float>::quiet_NaN();

std::uint64_t frame_of(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds / kFrameStepSeconds));
}

// Chunks of 10 s every second over `seconds` of audio; voice 0 talks until
// `switch_at`, voice 1 after it. Odd chunks swap the local speaker slots so
// that only the embeddings say who is who.
InferenceOutput two_voices(double seconds, double switch_at) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.25f);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::vector<float>> voices(2, std::vector<float>(256));
  for (auto& voice : voices) {
    for (auto& value : voice) value = unit(random);
  }
  InferenceOutput out;
  const auto chunks = static_cast<std::size_t>(seconds - 10.0) + 1;
  out.layout.total_frames = frame_of(seconds);
  out.segmentations = FloatArray3(chunks, kFrames, 3);
  out.embeddings = FloatArray3(chunks, 3, 256, kQuietNaN);
  const auto boundary = frame_of(switch_at);
  for (std::size_t m = 0; m < chunks; ++m) {
    out.layout.chunk_start_frames.push_back(frame_of(static_cast<double>(m)));
    std::vector<bool> heard(2, false);
    for (std::size_t j = 0; j < kFrames; ++j) {
      const auto voice = out.layout.chunk_start_frames[m] + j < boundary ? 0u : 1u;
      const auto slot = m % 2 == 0 ? voice : 1 - voice;
      out.segmentations.at(m, j, slot) = 1.0f;
      heard[voice] = true;
    }
    for (std::size_t voice = 0; voice < 2; ++voice) {
      if (!heard[voice]) continue;
      const auto slot = m % 2 == 0 ? voice : 1 - voice;
      for (std::size_t d = 0; d < 256; ++d) out.embeddings.at(m, slot, d) = voices[voice][d] + noise(random);
    }
  }
  return out;
}

TEST(DiarizationPostInference, TwoVoicesGiveTwoSpeakersWithTurnsAtTheSwitch) {
  const auto plda = load_plda(testing::fixture_path("plda"));
  ASSERT_TRUE(plda) << plda.error().context;
  const auto result = run_post_inference(two_voices(40.0, 20.0), PipelineConfig{}, *plda);

  ASSERT_EQ(result.turns.size(), 2u);
  EXPECT_NE(result.turns[0].speaker, result.turns[1].speaker);
  EXPECT_DOUBLE_EQ(result.turns[0].start, 0.03096875);
  // One frame step either side of the switch.
  EXPECT_NEAR(result.turns[0].end, 20.0, 0.03);
  EXPECT_NEAR(result.turns[1].start, 20.0, 0.03);
  // The grid runs a few frames past the last chunk; those count no speaker,
  // so the turn ends at the centre of the first frame no chunk covers.
  const auto uncovered = frame_of(30.0) + kFrames;
  ASSERT_LT(uncovered, result.speaker_count.size());
  EXPECT_EQ(result.speaker_count[uncovered], 0u);
  EXPECT_DOUBLE_EQ(result.turns[1].end,
                   static_cast<double>(uncovered) * kFrameStepSeconds + kFrameDurationSeconds / 2);
  EXPECT_EQ(result.activations.cols(), 2);
  EXPECT_EQ(result.hard_clusters.rows(), 31);
  EXPECT_EQ(result.segmentations.dim0, 31u);
  EXPECT_EQ(result.embeddings.dim2, 256u);
  // Both slots of a chunk hearing both voices hold different speakers.
  EXPECT_NE(result.hard_clusters(12, 0), result.hard_clusters(12, 1));
  EXPECT_EQ(result.hard_clusters(12, 2), kUnassignedSpeaker);
}

TEST(DiarizationPostInference, AudioWithoutSpeechOrChunksGivesAnEmptyResult) {
  const auto plda = load_plda(testing::fixture_path("plda"));
  ASSERT_TRUE(plda);
  InferenceOutput silent;
  silent.layout.chunk_start_frames = {0, 59};
  silent.layout.total_frames = 648;
  silent.segmentations = FloatArray3(2, kFrames, 3);
  silent.embeddings = FloatArray3(2, 3, 256, kQuietNaN);
  const auto quiet = run_post_inference(silent, PipelineConfig{}, *plda);
  EXPECT_EQ(quiet.speaker_count, std::vector<std::uint64_t>(648, 0));
  EXPECT_TRUE(quiet.turns.empty());
  EXPECT_EQ(quiet.hard_clusters.size(), 0);
  EXPECT_EQ(quiet.activations.size(), 0);
  EXPECT_EQ(quiet.segmentations.dim0, 2u);

  const auto nothing = run_post_inference(InferenceOutput{}, PipelineConfig{}, *plda);
  EXPECT_TRUE(nothing.speaker_count.empty());
  EXPECT_TRUE(nothing.turns.empty());
  EXPECT_EQ(nothing.hard_clusters.rows(), 0);
}

TEST(DiarizationPostInference, MinimumDurationsCleanTheActivations) {
  const auto plda = load_plda(testing::fixture_path("plda"));
  ASSERT_TRUE(plda);
  // One chunk, one speaker talking with a two-frame pause.
  InferenceOutput out;
  out.layout.chunk_start_frames = {0};
  out.layout.total_frames = kFrames;
  out.segmentations = FloatArray3(1, kFrames, 3);
  out.embeddings = FloatArray3(1, 3, 256, kQuietNaN);
  for (std::size_t j = 10; j < 500; ++j) {
    if (j != 200 && j != 201) out.segmentations.at(0, j, 0) = 1.0f;
  }
  EXPECT_EQ(run_post_inference(out, PipelineConfig{}, *plda).turns.size(), 2u);
  PipelineConfig bridging;
  bridging.min_duration_off = 3;
  const auto bridged = run_post_inference(out, bridging, *plda);
  ASSERT_EQ(bridged.turns.size(), 1u);
  EXPECT_DOUBLE_EQ(bridged.turns[0].start, 10 * kFrameStepSeconds + kFrameDurationSeconds / 2);
}

}  // namespace
}  // namespace ardvex::diarization
