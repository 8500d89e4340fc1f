#include "ocr/lines/line_crop.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ocr/lines/box_crop.hpp"

namespace ardvex::onnx::ocr {
namespace {

// Least squares fit of v = c0 + c1 t + c2 t² + c3 t³ (degree terms beyond
// `degree` left at 0): a page's curl across one line is smooth, a bow or a
// rise towards the spine, and a cubic follows either without following the
// bumps that capitals and descenders leave in a kernel's outline.
std::array<double, 4> fit(const std::vector<double>& t, const std::vector<double>& v, int degree) {
  const int terms = degree + 1;
  cv::Mat a(static_cast<int>(t.size()), terms, CV_64F);
  cv::Mat b(static_cast<int>(t.size()), 1, CV_64F);
  for (size_t i = 0; i < t.size(); ++i) {
    double power = 1.0;
    for (int k = 0; k < terms; ++k) {
      a.at<double>(static_cast<int>(i), k) = power;
      power *= t[i];
    }
    b.at<double>(static_cast<int>(i)) = v[i];
  }
  cv::Mat x;
  std::array<double, 4> out{};
  if (!cv::solve(a, b, x, cv::DECOMP_SVD)) return out;
  for (int k = 0; k < terms; ++k) out[static_cast<size_t>(k)] = x.at<double>(k);
  return out;
}

double value(const std::array<double, 4>& c, double t) {
  return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
}

}  // namespace

std::vector<ColumnExtent> column_extents(const std::vector<std::vector<cv::Point2f>>& polygons,
                                         cv::Point2f origin, cv::Point2f along) {
  const cv::Point2f across(-along.y, along.x);
  // The polygons drawn in the frame, a pixel a unit.
  float u0 = 0.0f, u1 = 0.0f, v0 = 0.0f, v1 = 0.0f;
  bool first = true;
  for (const auto& part : polygons) {
    for (const auto& p : part) {
      const cv::Point2f d = p - origin;
      const float u = d.dot(along);
      const float v = d.dot(across);
      u0 = first ? u : std::min(u0, u);
      u1 = first ? u : std::max(u1, u);
      v0 = first ? v : std::min(v0, v);
      v1 = first ? v : std::max(v1, v);
      first = false;
    }
  }
  if (first) return {};
  const int columns = static_cast<int>(std::ceil(u1 - u0)) + 1;
  const int rows = static_cast<int>(std::ceil(v1 - v0)) + 1;
  cv::Mat mask = cv::Mat::zeros(rows, columns, CV_8UC1);
  std::vector<std::vector<cv::Point>> drawn;
  for (const auto& part : polygons) {
    std::vector<cv::Point> polygon;
    for (const auto& p : part) {
      const cv::Point2f d = p - origin;
      polygon.emplace_back(static_cast<int>(std::lround(d.dot(along) - u0)),
                           static_cast<int>(std::lround(d.dot(across) - v0)));
    }
    if (polygon.size() >= 3) drawn.push_back(std::move(polygon));
  }
  cv::fillPoly(mask, drawn, cv::Scalar(1));
  std::vector<ColumnExtent> out;
  for (int x = 0; x < columns; ++x) {
    int low = -1, high = -1;
    for (int y = 0; y < rows; ++y) {
      if (!mask.at<unsigned char>(y, x)) continue;
      if (low < 0) low = y;
      high = y;
    }
    if (low < 0) continue;
    out.push_back(
        {u0 + static_cast<float>(x), v0 + static_cast<float>(low), v0 + static_cast<float>(high + 1)});
  }
  return out;
}

float typical_height(std::vector<float> heights) {
  if (heights.empty()) return 0.0f;
  const auto at = heights.begin() +
                  static_cast<std::ptrdiff_t>(kTypicalHeightShare * static_cast<float>(heights.size() - 1));
  std::ranges::nth_element(heights, at);
  return *at;
}

float LineCurve::centre_at(float u) const {
  const float middle = 0.5f * (start + end);
  const float half = std::max(0.5f * (end - start), 1.0f);
  const double t = std::clamp(static_cast<double>((u - middle) / half), -1.0, 1.0);
  return static_cast<float>(value(centre, t));
}

std::optional<LineCurve> bowed_line(const Quad& box, const std::vector<std::vector<cv::Point2f>>& outline) {
  if (outline.empty()) return std::nullopt;
  cv::Point2f top = box[1] - box[0];
  const float length = static_cast<float>(cv::norm(top));
  const float box_height = static_cast<float>(cv::norm(box[3] - box[0]));
  if (length < kLeastLengthForCurve * box_height || box_height <= 0.0f) return std::nullopt;
  LineCurve curve;
  curve.origin = box[0];
  curve.along = top / length;
  curve.across = {-curve.along.y, curve.along.x};

  const std::vector<ColumnExtent> extents = column_extents(outline, curve.origin, curve.along);
  if (extents.size() < 8) return std::nullopt;
  std::vector<double> us, centres;
  std::vector<float> heights;
  for (const auto& e : extents) {
    us.push_back(e.u);
    centres.push_back(0.5 * (e.top + e.bottom));
    heights.push_back(e.height());
  }
  curve.height = typical_height(heights);
  curve.start = static_cast<float>(us.front());
  curve.end = static_cast<float>(us.back());
  if (curve.end - curve.start < kLeastLengthForCurve * curve.height) return std::nullopt;

  const double middle = 0.5 * (curve.start + curve.end);
  const double half = std::max(0.5 * (curve.end - curve.start), 1.0);
  std::vector<double> t;
  t.reserve(us.size());
  for (const double u : us) t.push_back((u - middle) / half);
  curve.centre = fit(t, centres, 3);
  const auto straight = fit(t, centres, 1);
  double bow = 0.0;
  for (const double at : t) bow = std::max(bow, std::abs(value(curve.centre, at) - value(straight, at)));
  if (bow < kLeastBowInLineHeights * curve.height) return std::nullopt;
  return curve;
}

cv::Mat crop_along(const cv::Mat& image, const LineCurve& curve) {
  const float margin = kCurveCropMargin * curve.height;
  const float line = curve.height + 2.0f * margin;
  const float length = curve.end - curve.start + 2.0f * margin;
  const float scale = crop_scale(line);
  const int w = std::max(static_cast<int>(std::lround(length * scale)), 1);
  const int h = std::max(static_cast<int>(std::lround(line * scale)), 1);
  cv::Mat map_x(h, w, CV_32FC1);
  cv::Mat map_y(h, w, CV_32FC1);
  for (int x = 0; x < w; ++x) {
    const float u = curve.start - margin + static_cast<float>(x) / scale;
    const float top = curve.centre_at(u) - 0.5f * line;
    const cv::Point2f at_top = curve.origin + u * curve.along + top * curve.across;
    for (int y = 0; y < h; ++y) {
      const cv::Point2f p = at_top + (static_cast<float>(y) / scale) * curve.across;
      map_x.at<float>(y, x) = p.x;
      map_y.at<float>(y, x) = p.y;
    }
  }
  cv::Mat crop;
  cv::remap(image, crop, map_x, map_y, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  pad_small_crop(crop, line, scale);
  return crop;
}

}  // namespace ardvex::onnx::ocr
