#include "ocr/page/page_light.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
namespace {

const ocr_pages::TextBlock kSerif{"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 0, 20, 30, {40, 40}};

cv::Mat printed_page() {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) lines.push_back("Alice was beginning to get very tired of sitting by her sister on the bank");
  return ocr_pages::render_lines({900, 460}, kSerif, lines);
}

// The page at half its contrast, its left half in a shadow that takes away
// `shadow` of the light.
cv::Mat dim_and_shadowed(const cv::Mat& page, double shadow) {
  cv::Mat out;
  page.convertTo(out, CV_8U, 0.5, 96.0);
  cv::Mat left = out(cv::Rect(0, 0, out.cols / 2, out.rows));
  left.convertTo(left, CV_8U, 1.0 - shadow);
  return out;
}

// The mean grey of `picture` where `where` is set.
double mean_where(const cv::Mat& picture, const cv::Mat& where) {
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  return cv::mean(grey, where)[0];
}

TEST(OnnxOcrPageLight, AnEvenlyLitPageIsLeftAsItIs) {
  const cv::Mat page = printed_page();
  const cv::Mat out = evenly_lit(page);
  EXPECT_EQ(out.data, page.data);
  // Scanned a little grey, as a scanner's paper comes out, but still even.
  cv::Mat greyish;
  page.convertTo(greyish, CV_8U, 0.9, 10.0);
  EXPECT_EQ(evenly_lit(greyish).data, greyish.data);
}

TEST(OnnxOcrPageLight, AShadowedDimPageComesOutWhiteWithBlackInk) {
  const cv::Mat page = printed_page();
  cv::Mat clean_grey;
  cv::cvtColor(page, clean_grey, cv::COLOR_BGR2GRAY);
  const cv::Mat paper = clean_grey == 255;
  const cv::Mat ink = clean_grey < 40;
  cv::Mat left_half = cv::Mat::zeros(page.size(), CV_8U);
  left_half(cv::Rect(0, 0, page.cols / 2, page.rows)).setTo(255);
  const cv::Mat right_half = ~left_half;
  const cv::Mat& left = left_half;

  const cv::Mat dim = dim_and_shadowed(page, 0.45);
  ASSERT_LT(mean_where(dim, paper & left_half), 130.0);
  const cv::Mat out = evenly_lit(dim);
  for (const cv::Mat* half : {&left, &right_half}) {
    EXPECT_GT(mean_where(out, paper & *half), 235.0);
    EXPECT_LT(mean_where(out, ink & *half), 90.0);
  }
}

// A photographed page's paper is grainy: the light that the page's paper
// level takes as the paper's own is its lightest grain, and the rest of the
// grain must not come out as grey specks the detector joins into ink between
// columns.
TEST(OnnxOcrPageLight, TheGrainOfAShadowedPagesPaperComesOutAsPaper) {
  const cv::Mat page = printed_page();
  cv::Mat clean_grey;
  cv::cvtColor(page, clean_grey, cv::COLOR_BGR2GRAY);
  cv::Mat near_ink;
  cv::dilate(clean_grey < 250, near_ink, cv::Mat::ones(9, 9, CV_8U));
  const cv::Mat paper = ~near_ink;
  const cv::Mat ink = clean_grey < 40;

  cv::Mat grainy = dim_and_shadowed(page, 0.45);
  cv::Mat grain(grainy.size(), CV_16SC3);
  cv::theRNG().state = 2026;
  cv::randn(grain, 0.0, 6.0);
  cv::Mat grainy_wide;
  grainy.convertTo(grainy_wide, CV_16SC3);
  grainy_wide += grain;
  grainy_wide.convertTo(grainy, CV_8U);

  const cv::Mat out = evenly_lit(grainy);
  EXPECT_GT(mean_where(out, paper), 243.5);
  EXPECT_LT(mean_where(out, ink), 90.0);
}

}  // namespace
}  // namespace ardvex::onnx::ocr
