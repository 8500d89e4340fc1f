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

}  // namespace
}  // namespace ardvex::onnx::ocr
