#include "ocr/paper_noise.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ocr/grey_levels.hpp"

namespace ardvex::onnx::ocr {
namespace {

// A pixel less the mean of the 3 × 3 pixels around it keeps sqrt(8/9) of
// independent noise; the median of its size is 1/1.4826 of a normal
// deviation, and a median is not moved by the few letter edges among the
// lighter pixels.
const double kDeviationPerMedian = 1.4826 / std::sqrt(8.0 / 9.0);

}  // namespace

double paper_noise(const cv::Mat& grey) {
  if (grey.empty()) return 0.0;
  const int paper = GreyLevels(grey).below(0.5);
  cv::Mat levels, mean;
  grey.convertTo(levels, CV_32F);
  cv::blur(levels, mean, {3, 3}, {-1, -1}, cv::BORDER_REPLICATE);
  std::vector<float> sizes;
  sizes.reserve(grey.total() / 2 + 1);
  for (int y = 0; y < grey.rows; ++y) {
    const auto* row = grey.ptr<uint8_t>(y);
    const auto* level = levels.ptr<float>(y);
    const auto* around = mean.ptr<float>(y);
    for (int x = 0; x < grey.cols; ++x) {
      if (row[x] >= paper) sizes.push_back(std::abs(level[x] - around[x]));
    }
  }
  const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
  std::ranges::nth_element(sizes, middle);
  return *middle * kDeviationPerMedian;
}

}  // namespace ardvex::onnx::ocr
