#include "ocr/words/line_spaces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace ardvex::onnx::ocr {
namespace {

// A line picture 40 pixels high with a block of ink 30 pixels tall for each
// character, and the characters read at the blocks' middle columns, one
// score column per pixel.
struct Glyph {
  std::string text;
  int width;
  int gap_before;
  int read_late = 0;  // pixels right of its middle the recogniser read it at
};

// `flecks` are dots of ink two pixels square, centred this many pixels
// after the end of the glyph of the same index.
std::string read_with_spaces(const std::vector<Glyph>& glyphs, bool light_on_dark = false,
                             const std::vector<std::pair<size_t, int>>& flecks = {},
                             const std::vector<cv::Rect>& other_ink = {}) {
  int width = 4;
  for (const auto& g : glyphs) width += g.gap_before + g.width;
  const cv::Scalar paper = light_on_dark ? cv::Scalar(20, 20, 20) : cv::Scalar(250, 250, 250);
  const cv::Scalar ink = light_on_dark ? cv::Scalar(230, 230, 230) : cv::Scalar(10, 10, 10);
  cv::Mat line(40, width + 4, CV_8UC3, paper);
  Recognition read;
  int x = 4;
  for (const auto& g : glyphs) {
    x += g.gap_before;
    if (g.text != " ") cv::rectangle(line, cv::Rect(x, 5, g.width, 30), ink, cv::FILLED);
    read.characters.push_back({g.text, static_cast<size_t>(x + g.width / 2 + g.read_late)});
    read.text += g.text;
    x += g.width;
    for (const auto& [after, offset] : flecks) {
      if (after == read.characters.size() - 1) cv::rectangle(line, cv::Rect(x + offset - 1, 20, 2, 2), ink, cv::FILLED);
    }
  }
  for (const auto& r : other_ink) cv::rectangle(line, r, ink, cv::FILLED);
  return text_with_spaces_of_picture(read, line, 1.0f);
}

TEST(OnnxOcrLineSpaces, ASpaceIsReadWhereTheGapHoldsOne) {
  struct Case {
    const char* what;
    std::vector<Glyph> glyphs;
    std::string expected;
  };
  // The line is 30 pixels high: without a space read on it, its space is
  // taken as 6.6 pixels and its characters' usual gap as at most 3.6.
  const std::vector<Case> cases = {
      {"wide gaps on both sides of a number", {{"版", 28, 0}, {"2", 14, 10}, {"已", 28, 10}}, "版 2 已"},
      {"narrow gaps keep them together", {{"第", 28, 0}, {"3", 14, 5}, {"章", 28, 5}}, "第3章"},
      {"a Latin word after Chinese", {{"用", 28, 0}, {"P", 16, 9}, {"y", 14, 2}}, "用 Py"},
      {"Chinese characters at their usual gap", {{"名", 28, 0}, {"称", 28, 4}, {"表", 28, 3}}, "名称表"},
      {"two Chinese fields half an em apart", {{"三", 28, 0}, {"电", 28, 15}, {"话", 28, 3}}, "三 电话"},
      {"Chinese characters a space apart are not yet two fields",
       {{"三", 28, 0}, {"电", 28, 9}, {"话", 28, 3}}, "三电话"},
      {"a number after a label's colon", {{"e", 14, 0}, {":", 4, 3}, {"4", 14, 8}, {"2", 14, 3}}, "e: 42"},
      {"a colon inside a time, however wide", {{"0", 14, 0}, {":", 4, 3}, {"3", 14, 8}, {"0", 14, 3}}, "0:30"},
      {"a thousands separator", {{"1", 14, 0}, {",", 4, 3}, {"2", 14, 8}, {"8", 14, 3}}, "1,28"},
      {"none invented between Latin letters", {{"a", 14, 0}, {"b", 14, 20}}, "ab"},
      {"none invented after a full stop", {{"2", 14, 0}, {".", 4, 3}, {"5", 14, 12}}, "2.5"},
      {"full-width punctuation is not Chinese text", {{"（", 10, 0}, {"A", 16, 12}}, "（A"},
      {"one already read is kept", {{"用", 28, 0}, {" ", 1, 5}, {"P", 16, 5}}, "用 P"},
      // The read space is 12 pixels across: the line's own space is about 9,
      // so a 9-pixel gap where Chinese meets Latin text is none.
      {"the line's read space sets the width",
       {{"价", 28, 0}, {" ", 0, 6}, {"P", 16, 6}, {"r", 12, 3}, {"元", 28, 9}}, "价 Pr元"},
      {"a model's name and its number", {{"X", 16, 0}, {"4", 14, 10}, {"0", 14, 3}}, "X 40"},
      {"a letter and a digit set close", {{"A", 16, 0}, {"4", 14, 3}}, "A4"},
      // The read space is 10 pixels across and the usual gap 3: a gap
      // between two Latin letters from 7.2 pixels up holds a space.
      {"a word gap the recogniser missed beside one it read",
       {{"a", 14, 0}, {"b", 14, 3}, {" ", 0, 5}, {"c", 14, 5}, {"d", 14, 3}, {"e", 14, 12}, {"f", 14, 3}},
       "ab cd ef"},
      {"letters at a little more than their usual gap on such a line",
       {{"a", 14, 0}, {"b", 14, 3}, {" ", 0, 5}, {"c", 14, 5}, {"d", 14, 6}, {"e", 14, 3}}, "ab cde"},
      // Read spaces of 8 and 16 pixels: a letter pair 9 apart, as "ll" and
      // "in" stand, is no word gap.
      {"letters set wide beside narrow and wide spaces read",
       {{"a", 14, 0}, {" ", 0, 4}, {"b", 14, 4}, {" ", 0, 8}, {"c", 14, 8}, {"l", 4, 3}, {"l", 4, 9}}, "a b cll"},
      // The second "l" is read 8 pixels late, inside the gap after it.
      {"a gap after a doubled letter read late",
       {{"a", 14, 0}, {" ", 0, 5}, {"w", 14, 5}, {"l", 4, 3}, {"l", 4, 3, 8}, {"a", 14, 12}, {"b", 14, 3}},
       "a wll ab"},
      {"a word ending in the letter the next one starts with",
       {{"a", 14, 0}, {" ", 0, 5}, {"w", 14, 5}, {"t", 8, 3}, {"t", 8, 12}, {"o", 14, 3}}, "a wt to"},
      {"a doubled letter read late with no gap after it",
       {{"a", 14, 0}, {" ", 0, 5}, {"w", 14, 5}, {"l", 4, 3}, {"l", 4, 3, 4}, {"a", 14, 3}}, "a wlla"},
      {"a sentence's end beside a space read", {{"a", 14, 0}, {" ", 0, 5}, {"b", 14, 5}, {".", 4, 3}, {"C", 16, 12}},
       "a b. C"},
      {"a full stop before a small letter", {{"a", 14, 0}, {" ", 0, 5}, {"b", 14, 5}, {".", 4, 3}, {"c", 14, 12}},
       "a b.c"},
      // No space read: a blur closed the gaps between letters. The
      // characters stand 18 pixels apart on average, and the gaps of 9
      // between words are half of that and far beyond the usual gap of 1.
      {"word gaps on a line without a space read",
       {{"a", 14, 0}, {"b", 14, 1}, {"c", 14, 1}, {"d", 14, 9}, {"e", 14, 1}, {"f", 14, 1}, {"g", 14, 9}, {"h", 14, 1}},
       "abc def gh"},
      // Blurred: the second letter runs into the next one.
      {"a word ending in the letter the next one starts with, without a space read",
       {{"x", 14, 0}, {"a", 14, 1}, {"s", 14, 1}, {"s", 14, 9}, {"h", 14, 0}, {"e", 14, 1}, {"r", 14, 1}, {"y", 14, 1}},
       "xas shery"},
      {"a doubled letter before a word gap, without a space read",
       {{"w", 14, 0}, {"i", 6, 1}, {"l", 4, 1}, {"l", 4, 1}, {"a", 14, 9}, {"l", 4, 0}, {"l", 4, 1}, {"x", 14, 0}},
       "will allx"},
      {"too few characters to tell a pitch by",
       {{"a", 14, 0}, {"b", 14, 1}, {"c", 14, 9}, {"d", 14, 1}}, "abcd"},
      {"a word set wide", {{"s", 14, 0}, {"p", 14, 8}, {"a", 14, 8}, {"c", 14, 8}, {"e", 14, 8}, {"d", 14, 8},
                           {"o", 14, 8}, {"u", 14, 8}, {"t", 14, 8}}, "spacedout"},
      {"a number's narrow digits",
       {{"1", 6, 0}, {"2", 14, 10}, {"8", 14, 3}, {"0", 14, 3}, {"1", 6, 10}, {"2", 14, 10}, {"8", 14, 3}, {"0", 14, 3}},
       "12801280"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_with_spaces(c.glyphs), c.expected) << c.what;
  EXPECT_EQ(read_with_spaces({{"版", 28, 0}, {"2", 14, 10}}, true), "版 2") << "light text on a dark ground";
}

// Dust and a JPEG's noise leave flecks of ink in the gaps between words;
// a fleck does not close a gap.
TEST(OnnxOcrLineSpaces, AFleckInAGapLeavesItsSpace) {
  const std::vector<Glyph> glyphs = {{"a", 14, 0}, {"b", 14, 3}, {" ", 0, 5}, {"c", 14, 5}, {"d", 14, 12}};
  EXPECT_EQ(read_with_spaces(glyphs, false, {{3, 6}}), "ab c d");
  EXPECT_EQ(read_with_spaces({{"版", 28, 0}, {"2", 14, 10}}, false, {{0, 5}}), "版 2");
}

// The descenders of the line above and the ascenders of the line below
// reach into a line's picture from its edges, over its word gaps; the gaps
// are still read as spaces.
TEST(OnnxOcrLineSpaces, NeighbouringLinesInkLeavesTheSpaces) {
  // Glyphs at columns 4-18, 21-35, 45-59 and 71-85, 30 pixels tall from row 5.
  const std::vector<Glyph> glyphs = {{"a", 14, 0}, {"b", 14, 3}, {" ", 0, 5}, {"c", 14, 5}, {"d", 14, 12}};
  const std::vector<cv::Rect> above_and_below = {{55, 0, 20, 4}, {30, 36, 20, 4}};
  EXPECT_EQ(read_with_spaces(glyphs, false, {}, above_and_below), "ab c d");
}

// A phone's photo of a page: a shadow's edge across part of the line, the
// contrast halved and the paper's noise made loud. No space was read; the
// word gaps are still told from the gaps between letters, in the shadow as
// out of it.
TEST(OnnxOcrLineSpaces, WordGapsOfANoisyShadowedLineAreRead) {
  const std::string words = "abc def ghi jkl mno";
  std::vector<cv::Rect> letters;
  Recognition read;
  int x = 4;
  for (const char c : words) {
    if (c == ' ') {
      x += 8;  // the word gap beyond the letters' usual 2
      continue;
    }
    letters.emplace_back(x, 8, 10, 24);
    read.characters.push_back({std::string(1, c), static_cast<size_t>(x + 5)});
    read.text += c;
    x += 12;
  }
  // A shadow falls over the line's right half, dimming its paper by almost
  // half; its soft edge slants across the letters.
  cv::Mat line(40, x + 4, CV_32F);
  for (int y = 0; y < line.rows; ++y) {
    for (int col = 0; col < line.cols; ++col) {
      const float into_shadow = static_cast<float>(col - line.cols / 2 + y);
      const float shade = std::clamp(into_shadow / 40.0f + 0.5f, 0.0f, 1.0f);
      line.at<float>(y, col) = 215.0f - 95.0f * shade;
    }
  }
  for (const auto& r : letters) line(r) *= 0.55;
  cv::Mat noise(line.size(), CV_32F);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 6.0);
  line += noise;
  cv::Mat gray, picture;
  line.convertTo(gray, CV_8U);
  cv::cvtColor(gray, picture, cv::COLOR_GRAY2BGR);
  EXPECT_EQ(text_with_spaces_of_picture(read, picture, 1.0f), words);
}

TEST(OnnxOcrLineSpaces, APictureWithoutInkAddsNothing) {
  Recognition read;
  read.characters = {{"版", 2}, {"2", 30}};
  read.text = "版2";
  const cv::Mat blank(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  EXPECT_EQ(text_with_spaces_of_picture(read, blank, 1.0f), "版2");
  EXPECT_EQ(text_with_spaces_of_picture(read, cv::Mat(), 1.0f), "版2");
}

}  // namespace
}  // namespace ardvex::onnx::ocr
