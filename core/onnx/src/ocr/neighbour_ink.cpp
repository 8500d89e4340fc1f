#include "ocr/neighbour_ink.hpp"

#include <opencv2/imgproc.hpp>
#include <vector>

namespace ardvex::onnx::ocr {

void drop_neighbour_ink(cv::Mat& ink) {
  if (ink.rows < 3) return;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  // The last row a neighbour's ink reaches down to from the top edge, and
  // the first it reaches up to from the bottom edge. Taken as far as the
  // middle, parts of Chinese characters went too, and gaps between them
  // read as spaces.
  const int above = ink.rows / 4;
  const int below = ink.rows - 1 - ink.rows / 4;
  std::vector<unsigned char> neighbour(static_cast<size_t>(count), 0);
  bool any = false;
  for (int label = 1; label < count; ++label) {
    const int top = stats.at<int>(label, cv::CC_STAT_TOP);
    const int bottom = top + stats.at<int>(label, cv::CC_STAT_HEIGHT) - 1;
    const bool from_above = top == 0 && bottom <= above;
    const bool from_below = bottom == ink.rows - 1 && top >= below;
    if (!from_above && !from_below) continue;
    neighbour[static_cast<size_t>(label)] = 1;
    any = true;
  }
  if (!any) return;
  for (int y = 0; y < ink.rows; ++y) {
    const auto* label = labels.ptr<int>(y);
    auto* row = ink.ptr<unsigned char>(y);
    for (int x = 0; x < ink.cols; ++x) {
      if (neighbour[static_cast<size_t>(label[x])]) row[x] = 0;
    }
  }
}

}  // namespace ardvex::onnx::ocr
