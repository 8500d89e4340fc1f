#include "ocr/result_text.hpp"

#include <gtest/gtest.h>

namespace ardvex::onnx::ocr {
namespace {

TextRegion region(std::optional<std::string> text, std::optional<float> confidence) {
  return {Quad{}, std::move(text), confidence};
}

TEST(OnnxOcrResultText, KeepsRecognisedLinesTrimmedAndJoined) {
  struct Case {
    const char* what;
    std::vector<TextRegion> regions;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no regions", {}, ""},
      {"lines joined without a trailing newline",
       {region("第一行", 0.9f), region("second", 0.8f)},
       "第一行\nsecond"},
      {"white space trimmed at both ends", {region("  居中 \t", 0.9f), region("\nb\r\n", 0.9f)}, "居中\nb"},
      {"inner spaces kept", {region(" a  b ", 0.9f)}, "a  b"},
      {"white space only is dropped", {region("a", 0.9f), region(" \t ", 0.9f), region("c", 0.9f)}, "a\nc"},
      {"no confidence is dropped even with text", {region("a", 0.9f), region("seen", std::nullopt)}, "a"},
      {"no text is dropped", {region(std::nullopt, 0.9f), region("b", 0.9f)}, "b"},
      {"nothing kept", {region("", 0.9f), region(std::nullopt, std::nullopt)}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(result_text(c.regions), c.expected) << c.what;
}

TextRegion at(float left, float top, float right, std::string text) {
  return {{cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, top + 30),
           cv::Point2f(left, top + 30)},
          std::move(text),
          0.9f};
}

TEST(OnnxOcrResultText, PartsOfOneLineAreJoinedWithASpace) {
  struct Case {
    const char* what;
    std::vector<TextRegion> regions;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a line read in two parts",
       {at(11, 14, 104, "请访问"), at(110, 14, 347, "GitHub 获取代码")},
       "请访问 GitHub 获取代码"},
      {"three parts, the next line below",
       {at(0, 0, 90, "a"), at(95, 1, 190, "b"), at(200, 0, 300, "c"), at(0, 40, 90, "d")},
       "a b c\nd"},
      {"columns far apart stay lines",
       {at(60, 60, 276, "第一栏"), at(660, 60, 876, "第二栏")},
       "第一栏\n第二栏"},
      {"a dropped region between does not join its neighbours",
       {at(0, 0, 90, "a"), at(95, 0, 190, "  "), at(300, 0, 400, "c")},
       "a\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_text(c.regions), c.expected) << c.what;
}

}  // namespace
}  // namespace ardvex::onnx::ocr
