#include "ocr/page/specks.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
namespace {

const ocr_pages::TextBlock kSmallSans{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 14, 21, {20, 20}};

cv::Mat small_print() {
  return ocr_pages::render_lines({700, 140}, kSmallSans,
                                 {"The quick brown fox jumps over the lazy dog; i, j and dots...",
                                  "Invoice 20240817: total $1,284.50 (due in 30 days).",
                                  "Lorem ipsum dolor sit amet, consectetur adipiscing elit."});
}

// Pixels where `a` is darker than `b` by at least `by` grey levels.
int darker_pixels(const cv::Mat& a, const cv::Mat& b, int by) {
  cv::Mat grey_a, grey_b;
  cv::extractChannel(a, grey_a, 0);
  cv::extractChannel(b, grey_b, 0);
  cv::Mat difference;
  cv::subtract(grey_b, grey_a, difference, cv::noArray(), CV_16S);
  return cv::countNonZero(difference >= by);
}

TEST(OnnxOcrSpecks, SpecksOfAScanAreTakenAwayAndLettersKept) {
  const cv::Mat clean = small_print();
  const cv::Mat dusty = ocr_pages::specked(clean, 60, 7);
  const int specks = darker_pixels(dusty, clean, kSpeckContrast);
  ASSERT_GT(specks, 1000);

  const cv::Mat cleaned = without_specks(dusty);
  // What is left are the specks that fell on or against a letter or another
  // speck.
  EXPECT_LT(darker_pixels(cleaned, clean, kSpeckContrast), specks / 8);
  // Hardly a pixel of a letter is lightened: the odd end of a thin stroke.
  const int ink = darker_pixels(clean, cv::Mat(clean.size(), clean.type(), cv::Scalar::all(255)), 128);
  EXPECT_LT(darker_pixels(clean, cleaned, 16), ink / 50);
}

TEST(OnnxOcrSpecks, PagesWithoutSpecksAreLeftExactlyAsTheyAre) {
  struct Case {
    const char* what;
    cv::Mat page;
  };
  const cv::Mat clean = small_print();
  cv::Mat grey;
  cv::extractChannel(clean, grey, 0);
  const std::vector<Case> cases = {
      {"small print", clean},
      {"small print in one channel", grey},
      {"a few specks", ocr_pages::specked(clean, 5 * kSpeckedPageOneIn, 3)},
  };
  for (const auto& c : cases) {
    const cv::Mat out = without_specks(c.page);
    EXPECT_EQ(out.data, c.page.data) << c.what;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
