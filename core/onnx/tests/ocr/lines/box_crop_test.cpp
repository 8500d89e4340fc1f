#include "ocr/lines/box_crop.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace ardvex::onnx::ocr {
namespace {

// Crops keep 0.15 of the box's shorter side as margin all round.
TEST(OnnxOcrBoxCrop, CropsAreStraightenedAndTallOnesTurned) {
  cv::Mat image(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(image, cv::Rect(50, 40, 120, 40), cv::Scalar(0, 0, 255), cv::FILLED);
  const Quad wide{cv::Point2f(50, 40), cv::Point2f(170, 40), cv::Point2f(170, 80), cv::Point2f(50, 80)};
  const cv::Mat crop = crop_region(image, wide);
  EXPECT_EQ(crop.size(), cv::Size(132, 52));
  EXPECT_EQ(crop.at<cv::Vec3b>(26, 66), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(crop.at<cv::Vec3b>(2, 2), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(crop.at<cv::Vec3b>(49, 129), cv::Vec3b(255, 255, 255));

  // 39 × 109 with its margin, upright a line of 39 pixels: enlarged to 40,
  // set in 4 rows of border above and below and 4 columns each side.
  const Quad tall{cv::Point2f(10, 10), cv::Point2f(40, 10), cv::Point2f(40, 110), cv::Point2f(10, 110)};
  EXPECT_EQ(crop_region(image, tall).size(), cv::Size(120, 48));
  const Quad squarish{cv::Point2f(10, 10), cv::Point2f(40, 10), cv::Point2f(40, 50), cv::Point2f(10, 50)};
  EXPECT_EQ(crop_region(image, squarish).size(), cv::Size(39, 49));
}

// A small line is enlarged to the recogniser's height as it is cut out, with
// a border of its own background, never of the lines around it.
TEST(OnnxOcrBoxCrop, SmallLinesComeOutAtTheLineHeightOnTheirOwnBackground) {
  cv::Mat image(60, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(image, cv::Rect(20, 20, 120, 10), cv::Scalar(0, 0, 255), cv::FILLED);
  // Lines just above and below the box's margin.
  cv::rectangle(image, cv::Rect(20, 0, 120, 17), cv::Scalar(0, 255, 0), cv::FILLED);
  cv::rectangle(image, cv::Rect(20, 33, 120, 10), cv::Scalar(0, 255, 0), cv::FILLED);
  const Quad small{cv::Point2f(20, 20), cv::Point2f(140, 20), cv::Point2f(140, 30), cv::Point2f(20, 30)};
  const cv::Mat crop = crop_region(image, small);
  EXPECT_EQ(crop.rows, 48);
  // 123 × 13 with its margin, enlarged by 48 / 15.6 and 4 columns of border each side.
  EXPECT_EQ(crop.cols, 378 + 2 * 4);
  EXPECT_EQ(crop.at<cv::Vec3b>(24, crop.cols / 2), cv::Vec3b(0, 0, 255));
  for (int row : {0, 47}) {
    for (int col = 0; col < crop.cols; col += 10) {
      const cv::Vec3b pixel = crop.at<cv::Vec3b>(row, col);
      EXPECT_TRUE(pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200) << row << " " << col << " " << pixel;
    }
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
