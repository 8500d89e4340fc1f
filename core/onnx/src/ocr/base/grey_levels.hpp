// How the grey levels of an 8-bit picture are spread: the level below which
// a given share of its pixels lie, for telling ink from paper by their
// shares rather than by the darkest and lightest pixel, which a speck or a
// glare would set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

class GreyLevels {
 public:
  explicit GreyLevels(const cv::Mat& grey) : total_(grey.total()) {
    for (int y = 0; y < grey.rows; ++y) {
      const auto* row = grey.ptr<uint8_t>(y);
      for (int x = 0; x < grey.cols; ++x) ++counts_[row[x]];
    }
  }

  // The lowest level with more than `share` of the pixels at or below it.
  int below(double share) const {
    const auto wanted = static_cast<size_t>(share * static_cast<double>(total_));
    size_t seen = 0;
    for (int level = 0; level < 256; ++level) {
      seen += counts_[static_cast<size_t>(level)];
      if (seen > wanted) return level;
    }
    return 255;
  }

 private:
  std::array<size_t, 256> counts_{};
  size_t total_;
};

}  // namespace ardvex::onnx::ocr
