#include "ocr/lines/neighbour_ink.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace ardvex::onnx::ocr {
namespace {

// A 40-row mask with one block of ink; whether the block is still there.
bool kept(const cv::Rect& block) {
  cv::Mat ink(40, 60, CV_8U, cv::Scalar(0));
  cv::rectangle(ink, block, cv::Scalar(255), cv::FILLED);
  drop_neighbour_ink(ink);
  return cv::countNonZero(ink) > 0;
}

TEST(OnnxOcrNeighbourInk, InkFromTheEdgesShortOfTheMiddleIsDropped) {
  struct Case {
    const char* what;
    cv::Rect block;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a descender of the line above", {10, 0, 5, 8}, false},
      {"an ascender of the line below", {10, 30, 5, 10}, false},
      {"a letter of the line", {10, 10, 8, 20}, true},
      {"a tall letter touching the top edge", {10, 0, 8, 25}, true},
      {"a descender touching the bottom edge", {10, 15, 5, 25}, true},
      {"a mark above the line clear of the edge", {10, 2, 4, 4}, true},
      {"a character's part from the top edge past its quarter", {10, 0, 5, 15}, true},
      {"a character's part from the bottom edge past its quarter", {10, 22, 5, 18}, true},
      {"a mark below the line clear of the edge", {10, 33, 4, 4}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.block), c.kept) << c.what;
}

TEST(OnnxOcrNeighbourInk, OnlyTheNeighboursPartsGo) {
  cv::Mat ink(40, 60, CV_8U, cv::Scalar(0));
  cv::rectangle(ink, cv::Rect(5, 10, 10, 20), cv::Scalar(255), cv::FILLED);
  cv::rectangle(ink, cv::Rect(30, 0, 6, 6), cv::Scalar(255), cv::FILLED);
  drop_neighbour_ink(ink);
  EXPECT_EQ(cv::countNonZero(ink), 200);
  EXPECT_EQ(cv::countNonZero(ink(cv::Rect(30, 0, 6, 6))), 0);
}

TEST(OnnxOcrNeighbourInk, AnEmptyOrFlatMaskIsLeftAlone) {
  cv::Mat empty;
  drop_neighbour_ink(empty);
  EXPECT_TRUE(empty.empty());
  cv::Mat flat(2, 10, CV_8U, cv::Scalar(255));
  drop_neighbour_ink(flat);
  EXPECT_EQ(cv::countNonZero(flat), 20);
}

}  // namespace
}  // namespace ardvex::onnx::ocr
