#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "ardvex/diarization/pipeline.hpp"
#include "model_dir.hpp"
#include "two_voice_recording.hpp"

namespace ardvex::diarization {
namespace {

using testing::DiarizationModelDir;

const testing::TwoVoiceRecording& recording() {
  static const testing::TwoVoiceRecording made = [] {
    testing::TempDir work;
    auto r = testing::make_two_voice_recording(work.path(), testing::default_two_voice_script());
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }();
  return made;
}

double seconds(std::size_t sample) {
  return static_cast<double>(sample) / static_cast<double>(kSampleRate);
}

std::string listing(const std::vector<DiarizationSegment>& turns, const testing::TwoVoiceRecording& rec) {
  std::string text;
  for (const auto& turn : turns) text += fmt::format(" {} {:.3f}-{:.3f}", turn.speaker, turn.start, turn.end);
  for (const auto& turn : rec.turns) {
    text += fmt::format(" | voice {} {:.3f}-{:.3f}", turn.voice, seconds(turn.start), seconds(turn.end));
  }
  return text;
}

// Loud, quiet, loud: the two voices' turns, as the same two speakers.
void expect_the_three_lines(const std::vector<DiarizationSegment>& turns,
                            const testing::TwoVoiceRecording& rec) {
  ASSERT_EQ(turns.size(), 3u) << listing(turns, rec);
  std::set<std::string> speakers;
  for (const auto& turn : turns) speakers.insert(turn.speaker);
  EXPECT_EQ(speakers, (std::set<std::string>{"SPEAKER_00", "SPEAKER_01"}));
  EXPECT_EQ(turns[0].speaker, turns[2].speaker);
  EXPECT_NE(turns[0].speaker, turns[1].speaker);
  for (std::size_t i = 0; i < 3; ++i) {
    // The test models average the level over a quarter second, so turn
    // edges may sit that far from the audible speech.
    EXPECT_NEAR(turns[i].start, seconds(rec.turns[i].start), 0.35) << "turn " << i << listing(turns, rec);
    EXPECT_NEAR(turns[i].end, seconds(rec.turns[i].end), 0.35) << "turn " << i << listing(turns, rec);
  }
}

TEST(DiarizationRun, TwoVoicesGiveTwoSpeakersWithTurnsWhereTheyTalk) {
  const auto& rec = recording();
  ASSERT_EQ(rec.turns.size(), 3u);
  DiarizationModelDir dir(testing::required_diarization_models());
  auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
  ASSERT_TRUE(pipeline) << pipeline.error().context;
  auto result = run_diarization(*pipeline, rec.samples);
  ASSERT_TRUE(result) << result.error().context;

  // While the loud voice fades in or out its smoothed level passes through
  // the quiet band, so the level-keyed models report the quiet speaker for a
  // few frames there; those blips stay under a fifth of a second.
  std::vector<DiarizationSegment> lines;
  for (const auto& turn : result->turns) {
    if (turn.end - turn.start > 0.3) {
      lines.push_back(turn);
    } else {
      EXPECT_LT(turn.end - turn.start, 0.2) << listing(result->turns, rec);
    }
  }
  expect_the_three_lines(lines, rec);
  EXPECT_EQ(result->activations.cols(), 2);
  EXPECT_EQ(result->speaker_count.size(), static_cast<std::size_t>(result->activations.rows()));
  EXPECT_EQ(static_cast<std::size_t>(result->hard_clusters.rows()), result->segmentations.dim0);

  // Dropping activity shorter than 15 frames (about a quarter second) leaves
  // exactly the three lines.
  PipelineConfig params;
  params.min_duration_on = 15;
  auto cleaned = run_diarization_labelled(*pipeline, rec.samples, "two-voices", params);
  ASSERT_TRUE(cleaned) << cleaned.error().context;
  expect_the_three_lines(cleaned->turns, rec);
}

TEST(DiarizationRun, SilenceGivesNoSpeakers) {
  DiarizationModelDir dir(testing::required_diarization_models());
  auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
  ASSERT_TRUE(pipeline) << pipeline.error().context;
  const std::vector<float> silence(12 * 16000, 0.0f);
  auto result = run_diarization(*pipeline, silence);
  ASSERT_TRUE(result) << result.error().context;
  EXPECT_TRUE(result->turns.empty());
  EXPECT_EQ(result->hard_clusters.size(), 0);
  EXPECT_EQ(result->activations.size(), 0);
}

TEST(DiarizationRun, MissingOrZeroPldaFilesFailTheBuildAsPlda) {
  {
    auto files = testing::required_diarization_models();
    std::erase(files, std::string("plda_psi.npy"));
    DiarizationModelDir dir(files);
    auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error().kind, DiarizationErrc::Plda);
    EXPECT_NE(pipeline.error().context.find("plda_psi.npy"), std::string::npos) << pipeline.error().context;
  }
  {
    DiarizationModelDir dir(testing::required_diarization_models());
    // 128 variances, the second zero, in a version 1 .npy file.
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (128,), }";
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::string bytes =
        std::string("\x93NUMPY\x01", 7) + '\0' + static_cast<char>(header.size()) + '\0' + header;
    std::vector<double> psi(128, 1.0);
    psi[1] = 0.0;
    bytes.append(reinterpret_cast<const char*>(psi.data()), psi.size() * sizeof(double));
    dir.write_file("plda_psi.npy", bytes);
    auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error().kind, DiarizationErrc::Plda);
    EXPECT_EQ(pipeline.error().context, "plda psi contained zeros");
  }
}

}  // namespace
}  // namespace ardvex::diarization
