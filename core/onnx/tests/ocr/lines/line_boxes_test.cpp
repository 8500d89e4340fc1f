#include "ocr/lines/line_boxes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace ardvex::onnx::ocr {
namespace {

// An axis-aligned box from its left, top, right and bottom edges.
Quad box(float left, float top, float right, float bottom) {
  return {cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, bottom),
          cv::Point2f(left, bottom)};
}

// The box turned by `degrees` (counter-clockwise on the page) about the
// page's point `centre`, as a scanned page turned on the glass holds it.
Quad turned(const Quad& upright, float degrees, cv::Point2f centre = {600, 400}) {
  const float radians = degrees * static_cast<float>(CV_PI) / 180.0f;
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  Quad out;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2f d = upright[k] - centre;
    out[k] = centre + cv::Point2f(c * d.x + s * d.y, -s * d.x + c * d.y);
  }
  return out;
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
      // Their upright extents share 48 of 74 pixels; along the lines they
      // are 8 pixels apart.
      {"long lines of a page turned by 3 degrees stay apart",
       {turned(box(100, 300, 1100, 322), 3), turned(box(100, 330, 1100, 352), 3)},
       {turned(box(100, 300, 1100, 322), 3), turned(box(100, 330, 1100, 352), 3)}},
      {"overlapping parts of a turned line",
       {turned(box(100, 300, 600, 322), -2), turned(box(590, 300, 1100, 322), -2)},
       {turned(box(100, 300, 1100, 322), -2)}},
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
      {"the rest of a line turned by 3 degrees", turned(box(100, 300, 600, 322), 3),
       turned(box(610, 300, 1100, 322), 3), true},
      {"the next line of a page turned by 3 degrees", turned(box(100, 300, 1100, 322), 3),
       turned(box(100, 330, 1100, 352), 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(continues_line(c.left, c.right), c.continues) << c.what;
}

}  // namespace
}  // namespace ardvex::onnx::ocr
