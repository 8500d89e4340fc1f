#include "ocr/lines/line_crop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "ocr/base/line_reading.hpp"
#include "ocr/lines/box_crop.hpp"

namespace ardvex::onnx::ocr {
namespace {

// A band of ink 10 px high whose centre runs `bow` px lower in the middle
// than at its ends, from x 50 to 550, on white; and its outline as the
// detector gives it, the band grown to 20 px.
struct BowedBand {
  cv::Mat image;
  std::vector<cv::Point2f> outline;
  Quad box;
};

float centre_of(float x, float bow) {
  return 100.0f + bow * static_cast<float>(std::sin(std::numbers::pi * (x - 50.0f) / 500.0f));
}

BowedBand bowed_band(float bow) {
  BowedBand band;
  band.image = cv::Mat(200, 600, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<cv::Point> ink;
  std::vector<cv::Point2f> top, bottom;
  for (int x = 50; x <= 550; x += 5) {
    const float c = centre_of(static_cast<float>(x), bow);
    ink.emplace_back(x, static_cast<int>(std::lround(c - 5.0f)));
    top.emplace_back(static_cast<float>(x), c - 10.0f);
    bottom.emplace_back(static_cast<float>(x), c + 10.0f);
  }
  for (int x = 550; x >= 50; x -= 5) {
    ink.emplace_back(x, static_cast<int>(std::lround(centre_of(static_cast<float>(x), bow) + 5.0f)));
  }
  cv::fillPoly(band.image, std::vector<std::vector<cv::Point>>{ink}, cv::Scalar(0, 0, 0));
  band.outline = top;
  band.outline.insert(band.outline.end(), bottom.rbegin(), bottom.rend());
  const cv::RotatedRect rect = cv::minAreaRect(band.outline);
  std::array<cv::Point2f, 4> corners;
  rect.points(corners.data());
  std::ranges::sort(corners, [](auto a, auto b) { return a.x < b.x; });
  if (corners[0].y > corners[1].y) std::swap(corners[0], corners[1]);
  if (corners[2].y > corners[3].y) std::swap(corners[2], corners[3]);
  band.box = {corners[0], corners[2], corners[3], corners[1]};
  return band;
}

// The mean row of the ink in each column of a crop that holds some.
std::vector<double> ink_rows(const cv::Mat& crop) {
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  std::vector<double> rows;
  for (int x = 0; x < grey.cols; ++x) {
    double weight = 0.0, sum = 0.0;
    for (int y = 0; y < grey.rows; ++y) {
      const double ink = 255.0 - grey.at<unsigned char>(y, x);
      weight += ink;
      sum += ink * y;
    }
    if (weight > 255.0 * 3) rows.push_back(sum / weight);
  }
  return rows;
}

double spread(const std::vector<double>& values) {
  const auto [low, high] = std::ranges::minmax_element(values);
  return *high - *low;
}

TEST(OnnxOcrLineCrop, ABowedLineComesOutStraightAndAlone) {
  const BowedBand band = bowed_band(12.0f);
  const auto curve = bowed_line(band.box, {band.outline});
  ASSERT_TRUE(curve);
  EXPECT_NEAR(curve->height, 20.0f, 1.5f);
  const cv::Mat crop = crop_along(band.image, *curve);
  // 20 px and its margins, enlarged to the recogniser's height.
  EXPECT_EQ(crop.rows, kLineHeight);
  const auto rows = ink_rows(crop);
  ASSERT_GT(rows.size(), 400u);
  EXPECT_LT(spread(rows), 3.0) << "the band still bows in its crop";
  // Cut straight, the same band rises and falls by most of its height.
  EXPECT_GT(spread(ink_rows(crop_region(band.image, band.box))), 10.0);
}

// These are cut as their boxes say (crop_region).
TEST(OnnxOcrLineCrop, StraightShortAndOutlinelessLinesTellNoCurve) {
  struct Case {
    const char* what;
    float bow;
    bool keep_short;
    bool outline;
  };
  for (const Case c :
       {Case{"straight", 0.0f, false, true}, Case{"bowing by a tenth of its height", 2.0f, false, true},
        Case{"short", 12.0f, true, true}, Case{"without an outline", 12.0f, false, false}}) {
    BowedBand band = bowed_band(c.bow);
    if (c.keep_short) {
      // Only the outline's left end, some three times as long as high.
      std::erase_if(band.outline, [](const cv::Point2f& p) { return p.x > 110.0f; });
      band.box = {cv::Point2f(50, 90), cv::Point2f(110, 90), cv::Point2f(110, 115), cv::Point2f(50, 115)};
    }
    const std::vector<std::vector<cv::Point2f>> outline =
        c.outline ? std::vector<std::vector<cv::Point2f>>{band.outline}
                  : std::vector<std::vector<cv::Point2f>>{};
    EXPECT_FALSE(bowed_line(band.box, outline)) << c.what;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
