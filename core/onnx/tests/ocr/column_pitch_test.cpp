#include "ocr/column_pitch.hpp"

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

TEST(OnnxOcrColumnPitch, NarrowPitchAsksForAWiderReadingWithinBounds) {
  struct Case {
    const char* what;
    float pitch;
    float stretch;
    float wanted;
    bool again;
  };
  const std::vector<Case> cases = {
      {"small print at its own width", 1.4f, 1.0f, 2.0f, true},
      {"a little narrow", 2.0f, 1.0f, 1.4f, true},
      {"already read wider, still narrow", 2.0f, 1.4f, 1.96f, true},
      {"narrower than any stretch mends", 1.0f, 1.0f, kMostStretch, true},
      {"at the most stretch already", 1.5f, kMostStretch, kMostStretch, false},
      {"enough columns", 2.5f, 1.0f, 1.12f, false},
      {"Chinese, wide characters", 4.5f, 1.0f, 1.0f, false},
      {"drawn wider than it needed", 4.2f, 1.5f, 1.0f, false},
      {"no pitch at all", 0.0f, 1.0f, kMostStretch, true},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(stretch_wanted(c.pitch, c.stretch), c.wanted, 1e-5) << c.what;
    EXPECT_EQ(needs_wider_reading(c.pitch, c.stretch), c.again) << c.what;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
