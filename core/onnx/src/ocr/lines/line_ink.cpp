#include "ocr/lines/line_ink.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace ardvex::onnx::ocr {
namespace {

// Ink against the paper around it: a shadow's edge across the line leaves
// part of its paper as dark as the ink elsewhere, and noise made loud where
// the paper was lit evenly then fills the gaps with specks of ink. Each
// pixel is taken against the lightest paper within half a line's height of
// it (wider than a stroke, narrow enough to follow a shadow's soft edge), so
// one threshold fits the whole line; a light blur first keeps a single noisy
// pixel from counting. `gray` holds dark ink on light paper. Nothing where
// the paper is even: one threshold for the whole line fits it as it is.
constexpr double kUnevenPaperShare = 0.12;

cv::Mat ink_against_paper(const cv::Mat& gray) {
  cv::Mat smooth;
  cv::GaussianBlur(gray, smooth, {3, 3}, 0, 0, cv::BORDER_REPLICATE);
  smooth.convertTo(smooth, CV_32F);
  const int reach = std::max(3, (gray.rows / 2) | 1);
  cv::Mat paper;
  cv::dilate(smooth, paper, cv::getStructuringElement(cv::MORPH_RECT, {reach, reach}), {-1, -1}, 1,
             cv::BORDER_REPLICATE);
  cv::blur(paper, paper, {reach, reach}, {-1, -1}, cv::BORDER_REPLICATE);
  double darkest = 0.0, lightest = 0.0;
  cv::minMaxLoc(paper, &darkest, &lightest);
  if (lightest - darkest < kUnevenPaperShare * lightest) return {};
  cv::Mat share;
  cv::divide(smooth, cv::max(paper, 1.0), share, 255.0);
  cv::Mat levels;
  share.convertTo(levels, CV_8U);
  cv::Mat ink;
  cv::threshold(levels, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  return ink;
}

}  // namespace

// Otsu's threshold splits the picture in two; the class of its top and
// bottom rows, the margin around the line, is the ground and the other the
// ink.
cv::Mat line_ink(const cv::Mat& line) {
  if (line.empty()) return {};
  cv::Mat gray;
  if (line.channels() == 3) {
    cv::cvtColor(line, gray, cv::COLOR_BGR2GRAY);
  } else {
    gray = line;
  }
  cv::Mat ink;
  const double threshold = cv::threshold(gray, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  const double ground = (cv::mean(gray.row(0))[0] + cv::mean(gray.row(gray.rows - 1))[0]) / 2.0;
  cv::Mat dark_ink;
  if (ground <= threshold) {
    cv::bitwise_not(gray, dark_ink);
  } else {
    dark_ink = gray;
  }
  cv::Mat against_paper = ink_against_paper(dark_ink);
  if (!against_paper.empty()) return against_paper;
  if (ground <= threshold) cv::bitwise_not(ink, ink);
  return ink;
}

}  // namespace ardvex::onnx::ocr
