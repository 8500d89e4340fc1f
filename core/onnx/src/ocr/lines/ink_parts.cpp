#include "ocr/lines/ink_parts.hpp"

#include <opencv2/imgproc.hpp>
#include <vector>

namespace ardvex::onnx::ocr {

void drop_ink_parts(cv::Mat& ink, const std::function<bool(const cv::Rect& bounds, int area)>& drop) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  std::vector<unsigned char> dropped(static_cast<size_t>(count), 0);
  bool any = false;
  for (int label = 1; label < count; ++label) {
    const cv::Rect bounds(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                          stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
    if (!drop(bounds, stats.at<int>(label, cv::CC_STAT_AREA))) continue;
    dropped[static_cast<size_t>(label)] = 1;
    any = true;
  }
  if (!any) return;
  for (int y = 0; y < ink.rows; ++y) {
    const auto* label = labels.ptr<int>(y);
    auto* row = ink.ptr<unsigned char>(y);
    for (int x = 0; x < ink.cols; ++x) {
      if (dropped[static_cast<size_t>(label[x])]) row[x] = 0;
    }
  }
}

}  // namespace ardvex::onnx::ocr
