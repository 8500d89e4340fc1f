#include "ocr/reading/column_pitch.hpp"

#include <gtest/gtest.h>

namespace ardvex::onnx::ocr {
namespace {

// A read line of characters at the given score columns.
Recognition read_at(const std::vector<size_t>& columns) {
  Recognition read;
  for (size_t column : columns) {
    read.characters.push_back({"a", column});
    read.text += "a";
  }
  return read;
}

TEST(OnnxOcrColumnPitch, PitchIsTheMeanStepFromFirstToLastCharacter) {
  struct Case {
    const char* what;
    std::vector<size_t> columns;
    std::optional<float> expected;
  };
  const std::vector<Case> cases = {
      {"even steps of two", {0, 2, 4, 6, 8, 10, 12, 14}, 2.0f},
      {"uneven steps are averaged", {3, 4, 6, 7, 9, 10, 12, 13, 16}, 13.0f / 8.0f},
      {"a leading blank run does not count", {20, 23, 26, 29, 32, 35, 38, 41}, 3.0f},
      {"too few characters", {0, 2, 4, 6, 8, 10, 12}, std::nullopt},
      {"nothing read", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto pitch = columns_per_character(read_at(c.columns));
    ASSERT_EQ(pitch.has_value(), c.expected.has_value()) << c.what;
    if (pitch) {
      EXPECT_FLOAT_EQ(*pitch, *c.expected) << c.what;
    }
  }
}

TEST(OnnxOcrColumnPitch, APitchOutOfBoundsAsksForAnotherReading) {
  struct Case {
    const char* what;
    float pitch;
    float stretch;
    float wanted;
    bool again;
  };
  const std::vector<Case> cases = {
      {"small print at its own width", 1.4f, 1.0f, 1.7857143f, true},
      {"a little narrow", 2.0f, 1.0f, 1.25f, true},
      {"already read wider, still narrow", 2.0f, 1.4f, 1.75f, true},
      {"narrower than any stretch mends", 1.0f, 1.0f, kMostStretch, true},
      {"at the most stretch already", 1.5f, kMostStretch, kMostStretch, false},
      {"enough columns", 2.3f, 1.0f, 1.0869565f, false},
      {"Chinese, wide characters", 4.5f, 1.0f, 1.0f, false},
      {"drawn too wide", 4.2f, 1.5f, 1.0f, true},
      {"drawn a little wider than it needed", 3.2f, 1.5f, 1.171875f, false},
      {"Chinese drawn wider than it needed", 6.0f, 1.6f, 1.0f, true},
      {"no pitch at all", 0.0f, 1.0f, kMostStretch, true},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(stretch_wanted(c.pitch, c.stretch), c.wanted, 1e-5) << c.what;
    EXPECT_EQ(needs_another_reading(c.pitch, c.stretch), c.again) << c.what;
  }
}

// Two crops of one font: the lower one gets more columns a letter, as the
// recogniser scales both to one height.
TEST(OnnxOcrColumnPitch, LettersOfOneFontGetTheStretchTheirCropsNeed) {
  const float width = width_of_letters(2.8f, 1.4f, 40);  // 2 columns at stretch 1
  struct Case {
    int crop_height;
    float expected;
  };
  const std::vector<Case> cases = {{40, 1.25f}, {48, 1.5f}, {56, 1.75f}, {32, 1.0f}, {20, 1.0f}, {80, kMostStretch}};
  for (const auto& c : cases) EXPECT_NEAR(stretch_for(width, c.crop_height), c.expected, 1e-5) << c.crop_height;
  EXPECT_EQ(stretch_for(0.0f, 40), 1.0f);
}

// The page's running text, its longest lines, tells the letter width; a
// page of fewer lines than the sample gives all of them.
TEST(OnnxOcrColumnPitch, TheLongestLinesAreSampledForTheLetterWidth) {
  const std::vector<float> ratios = {3.0f, 40.0f, 12.5f, 41.0f, 2.0f, 39.5f, 40.0f};
  EXPECT_EQ(letter_width_sample(ratios, 3), (std::vector<size_t>{3, 1, 6}));
  EXPECT_EQ(letter_width_sample(ratios, 10).size(), ratios.size());
  EXPECT_TRUE(letter_width_sample({}, 6).empty());
}

}  // namespace
}  // namespace ardvex::onnx::ocr
