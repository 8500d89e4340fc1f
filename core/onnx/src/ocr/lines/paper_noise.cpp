#include "ocr/lines/paper_noise.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "ocr/base/grey_levels.hpp"

namespace ardvex::onnx::ocr {
namespace {

// A pixel less the mean of the 3 × 3 pixels around it keeps sqrt(8/9) of
// independent noise; the median of its size is 1/1.4826 of a normal
// deviation, and a median is not moved by the few letter edges among the
// lighter pixels.
const double kDeviationPerMedian = 1.4826 / std::sqrt(8.0 / 9.0);
constexpr int kCells = 9;

}  // namespace

double paper_noise(const cv::Mat& grey) {
  if (grey.empty()) return 0.0;
  const int paper = GreyLevels(grey).below(0.5);
  // Nine times each pixel less the sum of its 3 × 3 neighbourhood, counted
  // by size: whole numbers, so the median comes from the counts.
  cv::Mat sums;
  cv::boxFilter(grey, sums, CV_16U, {3, 3}, {-1, -1}, false, cv::BORDER_REPLICATE);
  std::array<size_t, kCells * 255 + 1> counts{};
  size_t total = 0;
  for (int y = 0; y < grey.rows; ++y) {
    const auto* row = grey.ptr<uint8_t>(y);
    const auto* sum = sums.ptr<uint16_t>(y);
    for (int x = 0; x < grey.cols; ++x) {
      if (row[x] < paper) continue;
      ++counts[static_cast<size_t>(std::abs(kCells * row[x] - static_cast<int>(sum[x])))];
      ++total;
    }
  }
  size_t seen = 0;
  size_t size = 0;
  while (seen + counts[size] <= total / 2) seen += counts[size++];
  return static_cast<double>(size) / kCells * kDeviationPerMedian;
}

}  // namespace ardvex::onnx::ocr
