#include "ocr/specks.hpp"

#include <algorithm>
#include <array>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

const std::array<cv::Point, 8> kNeighbours{cv::Point(-1, -1), cv::Point(0, -1), cv::Point(1, -1),
                                               cv::Point(-1, 0),  cv::Point(1, 0),  cv::Point(-1, 1),
                                               cv::Point(0, 1),   cv::Point(1, 1)};

cv::Mat grey_of(const cv::Mat& picture) {
  if (picture.channels() == 1) return picture;
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// The inner pixels that are specks (the border row and column have no full
// ring of neighbours and are left alone).
std::vector<cv::Point> specks_of(const cv::Mat& grey) {
  std::vector<cv::Point> found;
  std::array<int, 8> ring{};
  for (int y = 1; y + 1 < grey.rows; ++y) {
    for (int x = 1; x + 1 < grey.cols; ++x) {
      const int here = grey.at<unsigned char>(y, x);
      for (size_t k = 0; k < kNeighbours.size(); ++k) {
        ring[k] = grey.at<unsigned char>(y + kNeighbours[k].y, x + kNeighbours[k].x);
      }
      if (*std::ranges::min_element(ring) - here >= kSpeckContrast) found.emplace_back(x, y);
    }
  }
  return found;
}

template <int Channels>
void fill_from_neighbours(const cv::Mat& source, cv::Mat& out, const std::vector<cv::Point>& specks) {
  using Pixel = cv::Vec<unsigned char, Channels>;
  std::array<unsigned char, 8> ring{};
  for (const auto& at : specks) {
    Pixel filled;
    for (int c = 0; c < Channels; ++c) {
      for (size_t k = 0; k < kNeighbours.size(); ++k) ring[k] = source.at<Pixel>(at + kNeighbours[k])[c];
      std::nth_element(ring.begin(), ring.begin() + 4, ring.end());
      filled[c] = ring[4];
    }
    out.at<Pixel>(at) = filled;
  }
}

}  // namespace

cv::Mat without_specks(const cv::Mat& picture) {
  if (picture.rows < 3 || picture.cols < 3 || picture.depth() != CV_8U) return picture;
  if (picture.channels() != 1 && picture.channels() != 3) return picture;
  const std::vector<cv::Point> specks = specks_of(grey_of(picture));
  const double pixels = static_cast<double>(picture.total());
  if (static_cast<double>(specks.size()) * kSpeckedPageOneIn < pixels) return picture;
  cv::Mat out = picture.clone();
  if (picture.channels() == 1) {
    fill_from_neighbours<1>(picture, out, specks);
  } else {
    fill_from_neighbours<3>(picture, out, specks);
  }
  return out;
}

}  // namespace ardvex::onnx::ocr
