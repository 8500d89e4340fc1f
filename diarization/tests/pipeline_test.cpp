#include "ardvex/diarization/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_dir.hpp"
#include "two_voice_recording.hpp"

namespace ardvex::diarization {
namespace {

using testing::DiarizationModelDir;

std::vector<std::string> with(std::vector<std::string> files, const std::vector<std::string>& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

// The model arrangements a pipeline can take, by the files installed.
struct Arrangement {
  std::string name;
  std::vector<std::string> files;
  bool every_speaker_embedded = false;  // the per-chunk tails embed silent speakers too
};

std::vector<Arrangement> arrangements() {
  const auto base = testing::required_diarization_models();
  return {
      {"PrimaryOnly", base},
      {"PrimaryBatched", with(base, {"segmentation-3.0-b32.onnx", "wespeaker-voxceleb-resnet34-b64.onnx"})},
      {"PerChunkTails",
       with(base, {"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
                   "wespeaker-voxceleb-resnet34-tail-b3.onnx"}),
       true},
      {"Split", with(base, {"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
                            "wespeaker-voxceleb-resnet34-tail-b64.onnx"})},
      {"MultiMask", with(base, {"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
                                "wespeaker-multimask-tail.onnx"})},
      {"Everything", testing::all_diarization_models()},
  };
}

const testing::TwoVoiceRecording& recording() {
  static const testing::TwoVoiceRecording made = [] {
    testing::TempDir work;
    auto r = testing::make_two_voice_recording(work.path(), testing::default_two_voice_script());
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }();
  return made;
}

// What the level-keyed test models must report for a frame centred at
// `sample`: the voice talking across the frame's whole quarter-second level
// window, none when no voice reaches into it, and no verdict near a turn's
// edge, where the window straddles speech and silence.
enum class Expect { Silent, Voice0, Voice1, Unsure };

Expect expected_at(const testing::TwoVoiceRecording& rec, double sample) {
  constexpr double reach = 2001.0;
  for (const auto& turn : rec.turns) {
    const double start = static_cast<double>(turn.start);
    const double end = static_cast<double>(turn.end);
    if (sample - reach >= start && sample + reach <= end)
      return turn.voice == 0 ? Expect::Voice0 : Expect::Voice1;
    if (sample + reach > start && sample - reach < end) return Expect::Unsure;
  }
  return Expect::Silent;
}

double cosine(std::span<const float> a, std::span<const float> b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  return dot / std::sqrt(na * nb);
}

bool finite_row(std::span<const float> row) {
  return std::ranges::all_of(row, [](float v) { return std::isfinite(v); });
}

void expect_two_voice_activity(const testing::TwoVoiceRecording& rec, const InferenceOutput& out) {
  const auto& seg = out.segmentations;
  ASSERT_EQ(seg.dim1, kFramesPerWindow);
  ASSERT_EQ(seg.dim2, kLocalSpeakers);
  std::size_t inside[2] = {0, 0};
  std::size_t heard[2] = {0, 0};
  for (std::size_t c = 0; c < seg.dim0; ++c) {
    for (std::size_t f = 0; f < seg.dim1; ++f) {
      const double centre = static_cast<double>(c * kStepSamples) + 270.0 * static_cast<double>(f) + 495.5;
      if (centre >= static_cast<double>(rec.samples.size())) continue;  // padding of the last window
      const Expect expect = expected_at(rec, centre);
      const bool s0 = seg.at(c, f, 0) > 0.5f;
      const bool s1 = seg.at(c, f, 1) > 0.5f;
      const bool s2 = seg.at(c, f, 2) > 0.5f;
      ASSERT_FALSE(s2) << "chunk " << c << " frame " << f;
      switch (expect) {
        case Expect::Silent:
          ASSERT_FALSE(s0 || s1) << "speech in silence: chunk " << c << " frame " << f;
          break;
        case Expect::Voice0:
          ASSERT_FALSE(s1) << "quiet voice inside a loud turn: chunk " << c << " frame " << f;
          ++inside[0];
          heard[0] += s0;
          break;
        case Expect::Voice1:
          ASSERT_FALSE(s0) << "loud voice inside a quiet turn: chunk " << c << " frame " << f;
          ++inside[1];
          heard[1] += s1;
          break;
        case Expect::Unsure:
          break;
      }
    }
  }
  for (int v = 0; v < 2; ++v) {
    ASSERT_GT(inside[v], 0u) << "voice " << v;
    EXPECT_GE(static_cast<double>(heard[v]), 0.9 * static_cast<double>(inside[v])) << "voice " << v;
  }
}

// Every embedded local speaker 0 lies in one group, every local speaker 1 in
// another, and the groups are far apart.
void expect_two_embedding_groups(const InferenceOutput& out, bool every_speaker_embedded) {
  const auto& emb = out.embeddings;
  ASSERT_EQ(emb.dim0, out.segmentations.dim0);
  ASSERT_EQ(emb.dim1, kLocalSpeakers);
  ASSERT_EQ(emb.dim2, kEmbeddingDim);
  std::vector<std::span<const float>> groups[2];
  for (std::size_t c = 0; c < emb.dim0; ++c) {
    for (std::size_t s = 0; s < kLocalSpeakers; ++s) {
      float activity = 0;
      for (std::size_t f = 0; f < out.segmentations.dim1; ++f) activity += out.segmentations.at(c, f, s);
      const bool expect_row = every_speaker_embedded || activity >= 10.0f;
      EXPECT_EQ(finite_row(emb.row(c, s)), expect_row) << "chunk " << c << " speaker " << s;
      if (s < 2 && activity >= 10.0f && finite_row(emb.row(c, s))) groups[s].push_back(emb.row(c, s));
    }
  }
  ASSERT_FALSE(groups[0].empty());
  ASSERT_FALSE(groups[1].empty());
  for (int g = 0; g < 2; ++g) {
    for (const auto& row : groups[g]) {
      EXPECT_GT(cosine(row, groups[g].front()), 0.95) << "group " << g;
      EXPECT_LT(cosine(row, groups[1 - g].front()), 0.3) << "group " << g;
    }
  }
}

class DiarizationPipelineTwoVoices : public ::testing::TestWithParam<Arrangement> {};

TEST_P(DiarizationPipelineTwoVoices, GiveTheirActivityAndTwoEmbeddingGroups) {
  const auto& rec = recording();
  ASSERT_EQ(rec.turns.size(), 3u);
  const Arrangement& arrangement = GetParam();
  DiarizationModelDir dir(arrangement.files);
  auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
  ASSERT_TRUE(pipeline) << pipeline.error().context;
  auto out = run_diarization_inference(*pipeline, rec.samples);
  ASSERT_TRUE(out) << out.error().context;
  // 10 s windows one second apart, the last one padded.
  const std::size_t full = (rec.samples.size() - kWindowSamples) / kStepSamples + 1;
  EXPECT_EQ(out->segmentations.dim0, full + 1);
  EXPECT_EQ(out->layout.chunk_start_frames.size(), full + 1);
  expect_two_voice_activity(rec, *out);
  expect_two_embedding_groups(*out, arrangement.every_speaker_embedded);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, DiarizationPipelineTwoVoices, ::testing::ValuesIn(arrangements()),
                         [](const ::testing::TestParamInfo<Arrangement>& param_info) {
                           return param_info.param.name;
                         });

TEST(DiarizationPipeline, RunsAgainWithTheSameResult) {
  DiarizationModelDir dir(testing::all_diarization_models());
  auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
  ASSERT_TRUE(pipeline) << pipeline.error().context;
  const auto& rec = recording();
  auto first = run_diarization_inference(*pipeline, rec.samples);
  ASSERT_TRUE(first) << first.error().context;
  // A different audio in between leaves nothing behind in the buffers.
  std::vector<float> loud(200000, 0.3f);
  ASSERT_TRUE(run_diarization_inference(*pipeline, loud));
  auto second = run_diarization_inference(*pipeline, rec.samples);
  ASSERT_TRUE(second) << second.error().context;
  EXPECT_EQ(first->segmentations.data, second->segmentations.data);
  ASSERT_EQ(first->embeddings.data.size(), second->embeddings.data.size());
  for (std::size_t i = 0; i < first->embeddings.data.size(); ++i) {
    const float a = first->embeddings.data[i];
    const float b = second->embeddings.data[i];
    ASSERT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << i;
  }
}

// Shorter than one window: padded into one window and diarized, not
// answered as silence.
TEST(DiarizationPipeline, AudioShorterThanOneWindowIsStillDiarized) {
  const auto& rec = recording();
  const auto& turn = rec.turns.front();
  std::vector<float> five_seconds(rec.samples.begin() + static_cast<std::ptrdiff_t>(turn.start) - 8000,
                                  rec.samples.begin() + static_cast<std::ptrdiff_t>(turn.start) + 72000);
  DiarizationModelDir dir(testing::required_diarization_models());
  auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
  ASSERT_TRUE(pipeline) << pipeline.error().context;
  auto out = run_diarization_inference(*pipeline, five_seconds);
  ASSERT_TRUE(out) << out.error().context;
  ASSERT_EQ(out->segmentations.dim0, 1u);
  EXPECT_EQ(out->layout.chunk_start_frames, std::vector<std::uint64_t>{0});
  EXPECT_EQ(out->layout.total_frames, 594u);
  float speaker0 = 0;
  for (std::size_t f = 0; f < kFramesPerWindow; ++f) speaker0 += out->segmentations.at(0, f, 0);
  EXPECT_GT(speaker0, 200.0f);
  EXPECT_TRUE(finite_row(out->embeddings.row(0, 0)));
  EXPECT_FALSE(finite_row(out->embeddings.row(0, 1)));
  // Frames past the end of the audio see the zero padding.
  for (std::size_t f = 330; f < kFramesPerWindow; ++f) {
    ASSERT_EQ(out->segmentations.at(0, f, 0) + out->segmentations.at(0, f, 1), 0.0f) << f;
  }
}

TEST(DiarizationPipeline, ThirtySecondsMakeTwentyTwoWindows) {
  DiarizationModelDir dir(testing::required_diarization_models());
  auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
  ASSERT_TRUE(pipeline) << pipeline.error().context;
  std::vector<float> silence(30 * 16000, 0.0f);
  auto out = run_diarization_inference(*pipeline, silence);
  ASSERT_TRUE(out) << out.error().context;
  EXPECT_EQ(out->segmentations.dim0, 22u);
  EXPECT_TRUE(std::ranges::all_of(out->segmentations.data, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::ranges::all_of(out->embeddings.data, [](float v) { return std::isnan(v); }));
}

TEST(DiarizationPipeline, UnsupportedModesFailBeforeAnyFileIsRead) {
  struct Case {
    DiarizationExecutionMode mode;
    const char* support;
  };
  const Case cases[] = {{DiarizationExecutionMode::CoreMl, "coreml"},
                        {DiarizationExecutionMode::CoreMlFast, "coreml"},
                        {DiarizationExecutionMode::Cuda, "cuda"},
                        {DiarizationExecutionMode::CudaFast, "cuda"},
                        {DiarizationExecutionMode::MiGraphX, "migraphx"}};
  for (const auto& c : cases) {
    auto config = diarization_config_for_directory("/nonexistent/diarization");
    config.mode = c.mode;
    auto pipeline = build_diarization_pipeline(config);
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error().kind, DiarizationErrc::UnsupportedMode);
    EXPECT_NE(pipeline.error().context.find(execution_mode_name(c.mode)), std::string::npos);
    EXPECT_NE(pipeline.error().context.find(c.support), std::string::npos) << pipeline.error().context;
  }
}

TEST(DiarizationPipeline, BrokenOrMissingModelFilesAreModelErrors) {
  struct Case {
    const char* file;
    const char* bytes;  // nullptr: the file is absent
  };
  const Case cases[] = {{"segmentation-3.0.onnx", "this is not a graph"},
                        {"segmentation-3.0.onnx", nullptr},
                        {"wespeaker-voxceleb-resnet34.onnx", "\x08\x07garbage"},
                        {"wespeaker-voxceleb-resnet34.onnx", nullptr},
                        {"segmentation-3.0-b32.onnx", ""},
                        {"wespeaker-voxceleb-resnet34-tail-b64.onnx", "broken"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> files;
    for (const auto& f : testing::all_diarization_models()) {
      if (f != c.file) files.push_back(f);
    }
    DiarizationModelDir dir(files);
    if (c.bytes) dir.write_file(c.file, c.bytes);
    auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error().kind, DiarizationErrc::Model);
    if (!c.bytes) {
      EXPECT_EQ(pipeline.error().context, "File at `" + (dir.path() / c.file).string() + "` does not exist");
    } else {
      EXPECT_NE(pipeline.error().context.find(c.file), std::string::npos) << pipeline.error().context;
    }
  }
}

// A model that does not fit its slot fails the run with the runtime's error
// instead of taking the process down.
TEST(DiarizationPipeline, AModelThatDoesNotFitItsSlotFailsTheRun) {
  DiarizationModelDir dir(testing::required_diarization_models());
  // The embedding model in the segmentation slot: it wants a second input.
  std::error_code ec;
  std::filesystem::remove(dir.path() / "segmentation-3.0.onnx", ec);
  std::filesystem::create_symlink(testing::kDiarizationTestModels / "wespeaker-voxceleb-resnet34.onnx",
                                  dir.path() / "segmentation-3.0.onnx");
  auto pipeline = build_diarization_pipeline(diarization_config_for_directory(dir.path()));
  ASSERT_TRUE(pipeline) << pipeline.error().context;
  std::vector<float> audio(170000, 0.1f);
  auto out = run_diarization_inference(*pipeline, audio);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, DiarizationErrc::Inference);
  EXPECT_NE(out.error().context.find("weights"), std::string::npos) << out.error().context;
}

}  // namespace
}  // namespace ardvex::diarization
