#include "ocr/line_boxes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ardvex::onnx::ocr {
namespace {

// An axis-aligned box from its left, top, right and bottom edges.
Quad box(float left, float top, float right, float bottom) {
  return {cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, bottom),
          cv::Point2f(left, bottom)};
}

TEST(OnnxOcrLineBoxes, BoxesOverlappingAlongALineBecomeOne) {
  struct Case {
    const char* what;
    std::vector<Quad> boxes;
    std::vector<Quad> expected;
  };
  const std::vector<Case> cases = {
      {"overlapping parts of one line", {box(10, 13, 91, 46), box(76, 18, 203, 43)}, {box(10, 13, 203, 46)}},
      {"a chain of three",
       {box(0, 0, 50, 30), box(140, 0, 200, 30), box(45, 2, 145, 32)},
       {box(0, 0, 200, 32)}},
      {"a narrow gap is left as it is",
       {box(10, 14, 104, 43), box(110, 14, 347, 43)},
       {box(10, 14, 104, 43), box(110, 14, 347, 43)}},
      {"lines that touch above and below stay apart",
       {box(0, 0, 300, 30), box(0, 25, 300, 55)},
       {box(0, 0, 300, 30), box(0, 25, 300, 55)}},
  };
  for (const auto& c : cases) {
    const auto merged = merge_overlapping_line_boxes(c.boxes);
    ASSERT_EQ(merged.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < merged.size(); ++i) {
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(merged[i][k].x, c.expected[i][k].x, 0.5) << c.what << " box " << i << " corner " << k;
        EXPECT_NEAR(merged[i][k].y, c.expected[i][k].y, 0.5) << c.what << " box " << i << " corner " << k;
      }
    }
  }
}

TEST(OnnxOcrLineBoxes, ABoxContinuesTheLineOnlyCloseBesideIt) {
  struct Case {
    const char* what;
    Quad left;
    Quad right;
    bool continues;
  };
  const std::vector<Case> cases = {
      {"a few pixels to the right", box(11, 14, 104, 43), box(110, 14, 347, 43), true},
      {"one line height to the right", box(0, 0, 100, 30), box(130, 2, 200, 32), true},
      {"a table cell further on", box(90, 70, 162, 106), box(350, 70, 422, 106), false},
      {"the next line", box(0, 0, 100, 30), box(0, 40, 100, 70), false},
      {"to the left", box(200, 0, 300, 30), box(0, 0, 190, 30), false},
  };
  for (const auto& c : cases) EXPECT_EQ(continues_line(c.left, c.right), c.continues) << c.what;
}

}  // namespace
}  // namespace ardvex::onnx::ocr
