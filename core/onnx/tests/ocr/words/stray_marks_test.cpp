#include "ocr/words/stray_marks.hpp"

#include <gtest/gtest.h>

namespace ardvex::onnx::ocr {
namespace {

struct Read {
  std::string text;
  float score;
};

Recognition recognition_of(const std::vector<Read>& characters) {
  Recognition read;
  size_t column = 0;
  for (const auto& c : characters) {
    read.characters.push_back({c.text, column, c.score});
    read.text += c.text;
    column += 3;
  }
  return read;
}

TEST(OnnxOcrStrayMarks, ADoubtfulMarkSetApartAtALineEndIsDropped) {
  struct Case {
    const char* what;
    std::vector<Read> read;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a speck after the last stop", {{"a", 1}, {"h", 1}, {".", 1}, {" ", 0.8f}, {":", 0.63f}}, "ah."},
      {"a speck read as a middle dot", {{"d", 1}, {"a", 1}, {"y", 1}, {" ", 1}, {"·", 0.55f}}, "day"},
      {"a speck before the first word", {{".", 0.5f}, {" ", 1}, {"O", 1}, {"n", 1}}, "On"},
      {"specks at both ends", {{"'", 0.4f}, {" ", 1}, {"a", 1}, {" ", 1}, {".", 0.7f}}, "a"},
      {"a sure mark set apart stays", {{"a", 1}, {" ", 1}, {"*", 0.99f}}, "a *"},
      {"a doubtful stop against its word stays", {{"a", 1}, {"h", 1}, {".", 0.6f}}, "ah."},
      {"a doubtful letter set apart stays", {{"a", 1}, {" ", 1}, {"I", 0.5f}}, "a I"},
      {"a full-width mark is text, not a speck", {{"好", 1}, {" ", 1}, {"。", 0.5f}}, "好 。"},
      {"a line of only a mark and a space stays", {{" ", 1}, {".", 0.5f}}, " ."},
  };
  for (const auto& c : cases) {
    Recognition read = recognition_of(c.read);
    drop_stray_marks(read);
    EXPECT_EQ(read.text, c.expected) << c.what;
    std::string from_characters;
    for (const auto& character : read.characters) from_characters += character.text;
    EXPECT_EQ(from_characters, read.text) << c.what;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
