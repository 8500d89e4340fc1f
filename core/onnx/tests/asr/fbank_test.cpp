#include "ardvex/onnx/asr/fbank.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "asr_fixture.hpp"

namespace ardvex::onnx::asr {
namespace {

TEST(OnnxAsrFbank, FramesNeedAWholeWindow) {
  const FbankComputer fbank;
  const struct {
    std::size_t samples;
    std::size_t frames;
  } cases[] = {{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {16000, 98}};
  for (const auto& c : cases) {
    const std::vector<float> samples(c.samples, 100.0f);
    const Features features = fbank.compute(samples);
    EXPECT_EQ(features.frames, c.frames) << c.samples;
    EXPECT_EQ(features.values.size(), c.frames * kFbankDim) << c.samples;
  }
}

TEST(OnnxAsrFbank, ConstantFrameFallsToTheLogFloor) {
  const FbankComputer fbank;
  const std::vector<float> samples(400, 1000.0f);
  const Features features = fbank.compute(samples);
  ASSERT_EQ(features.values.size(), kFbankDim);
  for (float v : features.values) EXPECT_NEAR(v, -15.942385f, 1e-5f);
}

TEST(OnnxAsrFbank, FiltersCoverTheirBinsOnly) {
  const FbankComputer fbank;
  const auto& filters = fbank.filters();
  ASSERT_EQ(filters.size(), kFbankDim);
  EXPECT_EQ(filters[0].first_bin, 1u);
  ASSERT_EQ(filters[0].weights.size(), 2u);
  EXPECT_NEAR(filters[0].weights[0], 0.504f, 0.001f);
  EXPECT_NEAR(filters[0].weights[1], 0.136f, 0.001f);
  EXPECT_EQ(filters[79].first_bin, 240u);
  EXPECT_EQ(filters[79].weights.size(), 16u);  // bins 240 to 255; bin 256 sits on the right edge
  for (std::size_t m = 1; m < filters.size(); ++m) {
    EXPECT_GE(filters[m].first_bin, filters[m - 1].first_bin) << m;  // narrow low filters may share one
    for (float w : filters[m].weights) EXPECT_GT(w, 0.0f) << m;
  }
  const auto& window = fbank.window();
  ASSERT_EQ(window.size(), kFrameLength);
  EXPECT_EQ(window.front(), 0.0f);
  EXPECT_EQ(window.back(), 0.0f);
}

// The reference comes from a separate numpy computation (double-precision
// FFT, dense filter matrix). Log energies of a broadband signal agree to well
// within 2e-3; a wrong window, pre-emphasis, filter edge or bin would be off
// by far more.
TEST(OnnxAsrFbank, MatchesTheIndependentReference) {
  const auto samples = testing::read_f32(testing::kData / "fbank_input.f32");
  const auto expected = testing::read_f32(testing::kData / "fbank_expected.f32");
  const FbankComputer fbank;
  const Features features = fbank.compute(samples);
  ASSERT_EQ(features.frames, (samples.size() - 400) / 160 + 1);
  ASSERT_EQ(features.values.size(), expected.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < expected.size(); ++i)
    worst = std::max(worst, std::abs(features.values[i] - expected[i]));
  EXPECT_LT(worst, 2e-3f);
}

TEST(OnnxAsrFbank, SamplesPastTheLastWindowAreUnused) {
  const auto samples = testing::read_f32(testing::kData / "fbank_input.f32");
  const FbankComputer fbank;
  const std::span<const float> all(samples);
  const Features whole = fbank.compute(all.first(560));
  const Features longer = fbank.compute(all.first(719));
  EXPECT_EQ(whole.values, longer.values);
}

}  // namespace
}  // namespace ardvex::onnx::asr
