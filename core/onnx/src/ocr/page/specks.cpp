#include "ocr/page/specks.hpp"

#include <opencv2/imgproc.hpp>

namespace ardvex::onnx::ocr {
namespace {

cv::Mat grey_of(const cv::Mat& picture) {
  if (picture.channels() == 1) return picture;
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Where the specks of a grey picture are (255), elsewhere 0.
cv::Mat speck_mask(const cv::Mat& grey) {
  const cv::Mat window = cv::getStructuringElement(cv::MORPH_RECT, {kSpeckWindow, kSpeckWindow});
  cv::Mat ground;
  cv::dilate(grey, ground, window);
  cv::Mat depth;
  cv::subtract(ground, grey, depth);
  const cv::Mat dark = depth >= kSpeckContrast;
  cv::Mat dark_count;
  cv::boxFilter(dark / 255, dark_count, CV_16U, {kSpeckCluster, kSpeckCluster}, {-1, -1}, false);
  return dark & (dark_count <= kMostSpeckPixels);
}

}  // namespace

cv::Mat without_specks(const cv::Mat& picture) {
  if (picture.rows < kSpeckWindow || picture.cols < kSpeckWindow || picture.depth() != CV_8U) return picture;
  if (picture.channels() != 1 && picture.channels() != 3) return picture;
  const cv::Mat specks = speck_mask(grey_of(picture));
  const double found = cv::countNonZero(specks);
  if (found * kSpeckedPageOneIn < static_cast<double>(picture.total())) return picture;
  cv::Mat filled;
  cv::medianBlur(picture, filled, 3);
  cv::Mat out = picture.clone();
  filled.copyTo(out, specks);
  return out;
}

}  // namespace ardvex::onnx::ocr
