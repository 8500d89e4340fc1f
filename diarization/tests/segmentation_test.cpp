#include "ardvex/diarization/segmentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "ardvex/diarization/activity.hpp"
#include "model_dir.hpp"

namespace ardvex::diarization {
namespace {

using testing::DiarizationModelDir;

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1);
  return v;
}

TEST(DiarizationSegmentation, WindowPlans) {
  struct Case {
    std::size_t samples;
    std::vector<std::uint64_t> starts;
    bool tail;
    std::uint64_t tail_from;  // first audio sample in the tail
  };
  const Case cases[] = {
      {0, {}, false, 0},
      {1, {}, true, 0},            // shorter than a window: padded into one
      {159999, {}, true, 0},       // 9.9 s
      {160000, {0}, false, 0},     // exactly one window
      {160001, {0}, true, 16000},  // one sample more needs the tail
      {176000, {0, 16000}, true, 32000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const auto audio = ramp(c.samples);
    const WindowPlan plan = plan_windows(audio, kWindowSamples, kStepSamples);
    EXPECT_EQ(plan.starts, c.starts);
    ASSERT_EQ(plan.tail.has_value(), c.tail);
    EXPECT_EQ(plan.window_count(), c.starts.size() + (c.tail ? 1 : 0));
    for (std::size_t i = 0; i < plan.window_count(); ++i) {
      auto window = window_samples(plan, i, "test");
      ASSERT_TRUE(window) << window.error().context;
      ASSERT_EQ(window->size(), kWindowSamples);
    }
    if (c.tail) {
      const auto& tail = *plan.tail;
      const std::size_t copied = c.samples - c.tail_from;
      EXPECT_EQ(tail[0], static_cast<float>(c.tail_from + 1));
      EXPECT_EQ(tail[copied - 1], static_cast<float>(c.samples));
      EXPECT_TRUE(std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(copied), tail.end(),
                              [](float v) { return v == 0.0f; }));
    }
  }
  const auto thirty = ramp(30 * 16000);
  const WindowPlan plan = plan_windows(thirty, kWindowSamples, kStepSamples);
  EXPECT_EQ(plan.starts.size(), 21u);
  EXPECT_EQ(plan.window_count(), 22u);
}

TEST(DiarizationSegmentation, WindowIndexGuards) {
  const auto exact = ramp(kWindowSamples);
  const WindowPlan plan = plan_windows(exact, kWindowSamples, kStepSamples);
  auto missing = window_samples(plan, 1, "segmentation run tail window");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().context, "segmentation run tail window: missing padded window");
  auto beyond = window_samples(plan, 5, "segmentation run batch window");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().context,
            "segmentation run batch window: window index 5 exceeded total window count 1");
}

TEST(DiarizationSegmentation, ChunkLayouts) {
  const auto none = build_chunk_layout(1.0, 16000, 160000, 0);
  EXPECT_TRUE(none.chunk_start_frames.empty());
  EXPECT_EQ(none.total_frames, 0u);
  const auto one = build_chunk_layout(1.0, 16000, 160000, 1);
  EXPECT_EQ(one.chunk_start_frames, std::vector<std::uint64_t>{0});
  EXPECT_EQ(one.total_frames, 594u);
  const auto minute = build_chunk_layout(1.0, 16000, 160000, 52);
  EXPECT_EQ(minute.total_frames, 3616u);
  // round(k / 0.016875): 59.26, 118.52, 177.78, 237.04
  EXPECT_EQ(
      std::vector<std::uint64_t>(minute.chunk_start_frames.begin(), minute.chunk_start_frames.begin() + 5),
      (std::vector<std::uint64_t>{0, 59, 119, 178, 237}));
  EXPECT_EQ(minute.step_samples, 16000u);
  EXPECT_EQ(minute.window_samples, 160000u);
}

TEST(DiarizationSegmentation, ChunkAudioIsCutAtTheEndNotPadded) {
  const auto audio = ramp(176000);
  const auto layout = build_chunk_layout(1.0, 16000, 160000, 3);
  EXPECT_EQ(chunk_audio(layout, audio, 0).size(), 160000u);
  const auto tail = chunk_audio(layout, audio, 2);
  ASSERT_EQ(tail.size(), 144000u);
  EXPECT_EQ(tail.front(), 32001.0f);
  EXPECT_TRUE(chunk_audio(layout, audio, 11).empty());
}

// Loud and quiet bursts at known places: the decoded activity follows them
// on the frame grid of every window, whether windows run alone or in batches.
std::vector<float> bursts(std::size_t seconds) {
  std::vector<float> audio(seconds * 16000, 0.0f);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double phase = std::sin(2.0 * M_PI * 220.0 * t);
    const auto second = static_cast<std::size_t>(t);
    if (second % 6 == 1 || second % 6 == 2) audio[i] = static_cast<float>(0.3 * phase);  // loud
    if (second % 6 == 4) audio[i] = static_cast<float>(0.004 * phase);                   // quiet
  }
  return audio;
}

// -1 silent, 0 loud, 1 quiet, -2 near an edge.
int expected_speaker(double centre_sample, std::size_t length) {
  const double margin_samples = 2001.0;
  if (centre_sample - margin_samples >= static_cast<double>(length)) return -1;  // all zero padding
  if (centre_sample + margin_samples >= static_cast<double>(length)) return -2;
  const double t = centre_sample / 16000.0;
  const double margin = margin_samples / 16000.0;
  const auto at = [](double x) {
    const auto second = static_cast<std::size_t>(x);
    if (second % 6 == 1 || second % 6 == 2) return 0;
    if (second % 6 == 4) return 1;
    return -1;
  };
  const int lo = at(std::max(0.0, t - margin));
  const int hi = at(t + margin);
  return lo == hi && at(t) == lo ? lo : -2;
}

void expect_burst_activity(const std::vector<FloatMatrix>& scores, std::size_t length) {
  const FloatMatrix mapping = build_powerset_mapping(3, 2);
  std::size_t checked = 0;
  for (std::size_t w = 0; w < scores.size(); ++w) {
    ASSERT_EQ(scores[w].rows, kFramesPerWindow);
    ASSERT_EQ(scores[w].cols, 7u);
    const FloatMatrix activity = decode_powerset(scores[w], mapping);
    for (std::size_t f = 0; f < kFramesPerWindow; ++f) {
      const double centre = static_cast<double>(w * kStepSamples) + 270.0 * static_cast<double>(f) + 495.5;
      const int expect = expected_speaker(centre, length);
      if (expect == -2) continue;
      ++checked;
      for (std::size_t s = 0; s < 3; ++s) {
        ASSERT_EQ(activity.at(f, s), static_cast<int>(s) == expect ? 1.0f : 0.0f)
            << "window " << w << " frame " << f << " speaker " << s;
      }
    }
  }
  EXPECT_GT(checked, scores.size() * 400);
}

TEST(DiarizationSegmentation, BatchedAndSingleRunsAgreeAndFollowTheAudio) {
  struct Case {
    std::size_t samples;
    std::size_t windows;
  };
  // 40 windows: one batch of 32 and eight single runs. 32 windows: one batch.
  const Case cases[] = {{38 * 16000 + 160000 + 8000, 40}, {30 * 16000 + 160000 + 8000, 32}, {6 * 16000, 1}};
  DiarizationModelDir single_dir(testing::required_diarization_models());
  DiarizationModelDir batched_dir({"segmentation-3.0.onnx", "segmentation-3.0-b32.onnx"});
  auto single = load_segmentation_model(single_dir.path() / "segmentation-3.0.onnx", 1.0f);
  ASSERT_TRUE(single) << single.error().context;
  auto batched = load_segmentation_model(batched_dir.path() / "segmentation-3.0.onnx", 1.0f);
  ASSERT_TRUE(batched) << batched.error().context;
  EXPECT_FALSE(single->batched.has_value());
  EXPECT_TRUE(batched->batched.has_value());
  EXPECT_EQ(batched->step, 16000u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const auto audio = bursts((c.samples + 15999) / 16000);
    const std::span<const float> input(audio.data(), c.samples);
    auto alone = segment_audio(*single, input);
    ASSERT_TRUE(alone) << alone.error().context;
    auto grouped = segment_audio(*batched, input);
    ASSERT_TRUE(grouped) << grouped.error().context;
    ASSERT_EQ(alone->size(), c.windows);
    ASSERT_EQ(grouped->size(), c.windows);
    for (std::size_t w = 0; w < c.windows; ++w) {
      ASSERT_EQ(alone->at(w).data.size(), grouped->at(w).data.size());
      for (std::size_t i = 0; i < alone->at(w).data.size(); ++i) {
        ASSERT_NEAR(alone->at(w).data[i], grouped->at(w).data[i], 1e-3) << "window " << w;
      }
    }
    expect_burst_activity(*grouped, c.samples);
  }
}

TEST(DiarizationSegmentation, ABatchWithoutItsSessionIsAnError) {
  DiarizationModelDir dir(testing::required_diarization_models());
  auto model = load_segmentation_model(dir.path() / "segmentation-3.0.onnx", 1.0f);
  ASSERT_TRUE(model) << model.error().context;
  std::vector<float> window(kWindowSamples, 0.0f);
  std::vector<std::span<const float>> windows(32, window);
  auto out = segment_window_batch(*model, windows);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().context, "missing primary batched segmentation session");
}

TEST(DiarizationSegmentation, StepSecondsSaturate) {
  DiarizationModelDir dir(testing::required_diarization_models());
  struct Case {
    float seconds;
    std::uint64_t step;
  };
  const Case cases[] = {{1.0f, 16000}, {0.5f, 8000}, {-1.0f, 0}, {std::nanf(""), 0}, {1e30f, UINT64_MAX}};
  for (const auto& c : cases) {
    auto model = load_segmentation_model(dir.path() / "segmentation-3.0.onnx", c.seconds);
    ASSERT_TRUE(model) << model.error().context;
    EXPECT_EQ(model->step, c.step) << c.seconds;
  }
}

}  // namespace
}  // namespace ardvex::diarization
