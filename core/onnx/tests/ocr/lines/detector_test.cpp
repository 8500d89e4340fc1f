#include "ocr/lines/detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace ardvex::onnx::ocr {
namespace {

TEST(OnnxOcrDetector, InputSizeFollowsTheSideRules) {
  struct Case {
    cv::Size image;
    cv::Size expected;
  };
  const std::vector<Case> cases = {
      {{1, 1}, {960, 960}},          // shorter side raised to 960
      {{480, 320}, {1440, 960}},     // 320 → 960, width follows
      {{1920, 1080}, {1920, 1088}},  // already large: only rounded to 32
      {{1000, 1000}, {992, 992}},    // 1000 rounds down to 992
      {{960, 8000}, {480, 4000}},    // longer side capped at 4000
      {{10, 5000}, {32, 4000}},      // a sliver never goes below 32
      {{6000, 4000}, {4000, 2656}},  // capped, then 2666.7 rounds to 2656
  };
  for (const auto& c : cases) EXPECT_EQ(detector_input_size(c.image), c.expected) << c.image;
}

TEST(OnnxOcrDetector, SmallPicturesAreSetInTheInputNotStretched) {
  struct Case {
    cv::Size image;
    cv::Size input;
    cv::Rect content;
  };
  const std::vector<Case> cases = {
      // A line of text: its longer side is brought to 960, the rest is border.
      {{480, 40}, {960, 960}, {0, 440, 960, 80}},
      {{1200, 60}, {1216, 960}, {8, 450, 1200, 60}},   // already wide: not enlarged
      {{5000, 100}, {4000, 960}, {0, 440, 4000, 80}},  // longer side still capped
      {{300, 300}, {960, 960}, {0, 0, 960, 960}},
      {{1920, 1080}, {1920, 1088}, {0, 0, 1920, 1088}},  // large: resized as before
  };
  for (const auto& c : cases) {
    const DetectorPlacement placed = detector_placement(c.image);
    EXPECT_EQ(placed.input, c.input) << c.image;
    EXPECT_EQ(placed.content, c.content) << c.image;
  }
}

TEST(OnnxOcrDetector, BoxesOfAPlacedPictureAreInItsCoordinates) {
  const DetectionSettings settings{.score_threshold = 0.2f, .box_threshold = 0.45f, .unclip_ratio = 1.4f};
  // The picture is 200 × 50, enlarged twice and set 100 pixels down.
  cv::Mat map = cv::Mat::zeros(300, 400, CV_32FC1);
  map(cv::Rect(100, 140, 200, 20)).setTo(0.9f);
  const auto boxes = boxes_from_probability_map(map, cv::Rect(0, 100, 400, 100), {200, 50}, settings);
  ASSERT_EQ(boxes.size(), 1u);
  // The kernel grown by 199 × 19 × 1.4 / (2 × 218) ≈ 12, then halved.
  EXPECT_NEAR(boxes[0][0].x, 44, 2);
  EXPECT_NEAR(boxes[0][0].y, 14, 2);
  EXPECT_NEAR(boxes[0][2].x, 156, 2);
  EXPECT_NEAR(boxes[0][2].y, 36, 2);
}

// A map with one confident rectangle of text kernel.
cv::Mat map_with_kernel(cv::Rect kernel, float probability) {
  cv::Mat map = cv::Mat::zeros(200, 400, CV_32FC1);
  map(kernel).setTo(probability);
  return map;
}

TEST(OnnxOcrDetector, KernelsAreGrownBackAndScaledToTheImage) {
  const DetectionSettings settings{.score_threshold = 0.2f, .box_threshold = 0.45f, .unclip_ratio = 1.4f};
  const cv::Rect kernel(100, 80, 200, 20);
  const auto boxes = boxes_from_probability_map(map_with_kernel(kernel, 0.9f), {800, 400}, settings);
  ASSERT_EQ(boxes.size(), 1u);
  // Offset = area × 1.4 / perimeter of the kernel's box (about 199 × 19).
  const float offset = 199.0f * 19.0f * 1.4f / (2 * (199.0f + 19.0f));
  const Quad& b = boxes[0];
  EXPECT_NEAR(b[0].x, (100 - offset) * 2, 4);
  EXPECT_NEAR(b[0].y, (80 - offset) * 2, 4);
  EXPECT_NEAR(b[2].x, (299 + offset) * 2, 4);
  EXPECT_NEAR(b[2].y, (99 + offset) * 2, 4);
  // Clockwise from the top left.
  EXPECT_LT(b[0].x, b[1].x);
  EXPECT_LT(b[1].y, b[2].y);
  EXPECT_GT(b[2].x, b[3].x);
}

TEST(OnnxOcrDetector, WeakThinOrSurplusCandidatesAreDropped) {
  const DetectionSettings settings{.score_threshold = 0.2f, .box_threshold = 0.45f, .unclip_ratio = 1.4f};
  // Above the pixel threshold but below the box threshold on average.
  EXPECT_TRUE(
      boxes_from_probability_map(map_with_kernel({100, 80, 200, 20}, 0.4f), {400, 200}, settings).empty());
  // Two pixels high: too thin to be a line.
  EXPECT_TRUE(
      boxes_from_probability_map(map_with_kernel({100, 80, 200, 2}, 0.9f), {400, 200}, settings).empty());
  // An empty map.
  EXPECT_TRUE(boxes_from_probability_map(cv::Mat::zeros(64, 64, CV_32FC1), {64, 64}, settings).empty());

  cv::Mat three = cv::Mat::zeros(200, 400, CV_32FC1);
  for (int i = 0; i < 3; ++i) three(cv::Rect(20, 20 + 60 * i, 300, 20)).setTo(0.9f);
  EXPECT_EQ(boxes_from_probability_map(three, {400, 200}, settings).size(), 3u);
  DetectionSettings capped = settings;
  capped.max_candidates = 2;
  EXPECT_EQ(boxes_from_probability_map(three, {400, 200}, capped).size(), 2u);
}

// A thin kernel of a line that bows by twice its height, as small print on
// a curling page leaves it: its rotated rectangle is mostly background, but
// the kernel itself is text throughout.
cv::Mat bowed_kernel_map(float bow) {
  cv::Mat map = cv::Mat::zeros(200, 800, CV_32FC1);
  std::vector<cv::Point> top, bottom;
  for (int x = 50; x <= 750; x += 10) {
    const double centre = 100.0 + bow * std::sin(std::numbers::pi * (x - 50) / 700.0);
    top.emplace_back(x, static_cast<int>(std::lround(centre - 2.5)));
    bottom.emplace_back(x, static_cast<int>(std::lround(centre + 2.5)));
  }
  top.insert(top.end(), bottom.rbegin(), bottom.rend());
  cv::fillPoly(map, std::vector<std::vector<cv::Point>>{top}, cv::Scalar(0.9));
  return map;
}

TEST(OnnxOcrDetector, AThinBowedLineIsKeptWithAnOutlineThatFollowsIt) {
  const DetectionSettings settings;
  const cv::Mat map = bowed_kernel_map(12.0f);
  const auto lines = lines_from_probability_map(map, cv::Rect(0, 0, 800, 200), {800, 200}, settings);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].outline.size(), 1u);
  const auto& outline = lines[0].outline[0];
  // The outline is grown round the kernel as a straight one's box would be,
  // some 2.6 times its height, and bows with it: at its middle it is far
  // lower than at its ends, where the box is as high as the whole bow.
  cv::Mat inside = cv::Mat::zeros(map.size(), CV_8UC1);
  std::vector<cv::Point> polygon;
  for (const auto& p : outline)
    polygon.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  cv::fillPoly(inside, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
  const auto rows_at = [&](int x) {
    int low = -1, high = -1;
    for (int y = 0; y < inside.rows; ++y) {
      if (!inside.at<unsigned char>(y, x)) continue;
      if (low < 0) low = y;
      high = y;
    }
    return std::pair{static_cast<float>(low), static_cast<float>(high)};
  };
  const auto [middle_top, middle_bottom] = rows_at(400);
  const auto [end_top, end_bottom] = rows_at(80);
  EXPECT_NEAR(middle_bottom - middle_top, 14.0f, 4.0f);
  EXPECT_GT(middle_top, end_top + 8.0f);
  EXPECT_EQ(boxes_from_probability_map(map, {800, 200}, settings).size(), 1u);
}

TEST(OnnxOcrDetector, BoxesStayInsideTheImage) {
  const DetectionSettings settings{.score_threshold = 0.2f, .box_threshold = 0.45f, .unclip_ratio = 1.4f};
  // A kernel touching the corner: growing it would leave the image.
  const auto boxes = boxes_from_probability_map(map_with_kernel({0, 0, 120, 30}, 0.9f), {400, 200}, settings);
  ASSERT_EQ(boxes.size(), 1u);
  for (const auto& p : boxes[0]) {
    EXPECT_GE(p.x, 0.0f);
    EXPECT_GE(p.y, 0.0f);
    EXPECT_LE(p.x, 399.0f);
    EXPECT_LE(p.y, 199.0f);
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
