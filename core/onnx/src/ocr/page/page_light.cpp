#include "ocr/page/page_light.hpp"

#include <algorithm>
#include <vector>
#include <opencv2/imgproc.hpp>

namespace ardvex::onnx::ocr {
namespace {

// The paper's level is found on the page shrunk by this much, over windows
// of kPaperWindow of its pixels: wider than a line of print at 150 dpi is
// high, so no window holds only ink.
constexpr int kShrink = 4;
constexpr int kPaperWindow = 15;
// The stretch from the darkest ink to paper spans at least this ratio.
constexpr double kLeastInkToPaper = 0.05;

// The middle of the ratios: a page is mostly paper, so this is its paper's
// typical level against the lightest paper near it.
double typical_ratio(const cv::Mat& ratio) {
  std::vector<float> values(ratio.begin<float>(), ratio.end<float>());
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::ranges::nth_element(values, middle);
  return std::min(1.0, static_cast<double>(*middle));
}

}  // namespace

cv::Mat evenly_lit(const cv::Mat& picture) {
  if (picture.depth() != CV_8U || picture.channels() != 3) return picture;
  if (picture.rows < kShrink * kPaperWindow || picture.cols < kShrink * kPaperWindow) return picture;
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  cv::Mat small;
  cv::resize(grey, small, {grey.cols / kShrink, grey.rows / kShrink}, 0, 0, cv::INTER_AREA);
  cv::Mat paper;
  const cv::Mat window = cv::getStructuringElement(cv::MORPH_ELLIPSE, {kPaperWindow, kPaperWindow});
  cv::dilate(small, paper, window);
  cv::blur(paper, paper, {kPaperWindow, kPaperWindow});
  double darkest_paper = 0.0, lightest_paper = 0.0;
  cv::minMaxLoc(paper, &darkest_paper, &lightest_paper);
  double darkest_ink = 0.0;
  cv::minMaxLoc(grey, &darkest_ink);
  if (lightest_paper <= 0.0) return picture;
  const bool uneven = darkest_paper < kEvenPaper * lightest_paper;
  if (!uneven && darkest_ink <= kDarkInk) return picture;

  cv::Mat level;
  cv::resize(paper, level, grey.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat ratio;
  grey.convertTo(ratio, CV_32F);
  cv::Mat level_f;
  level.convertTo(level_f, CV_32F);
  cv::max(level_f, 1.0, level_f);
  cv::divide(ratio, level_f, ratio);  // 1 on paper, below it on ink
  // Ink at its darkest share of the page's pixels goes to black.
  cv::Mat ratio_small;
  cv::resize(ratio, ratio_small, small.size(), 0, 0, cv::INTER_AREA);
  double darkest_ratio = 0.0;
  cv::minMaxLoc(ratio_small, &darkest_ratio);
  const double floor = std::clamp(darkest_ratio, 0.0, 0.9);
  // Paper at its typical level goes to white. The level above is the
  // lightest grain of each window's paper; the rest of a photo's grain,
  // stretched along with the ink, comes out as grey specks that the
  // detector joins into ink, bridging the narrow gap between two columns.
  const double paper_white = std::max(typical_ratio(ratio_small), floor + kLeastInkToPaper);
  cv::Mat levelled;
  ratio.convertTo(levelled, CV_8U, 255.0 / (paper_white - floor), -255.0 * floor / (paper_white - floor));
  cv::Mat out;
  cv::cvtColor(levelled, out, cv::COLOR_GRAY2BGR);
  return out;
}

}  // namespace ardvex::onnx::ocr
