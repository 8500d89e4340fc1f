// A line cut out along its own curve. On a photo of a page that curls off
// the desk every line bows, its middle lower than its ends by a good part of
// a line's height; the line's straight box then holds halves of the lines
// above and below, and the recogniser reads them into it. The outline the
// detector found for the line gives its centre at each point along it, and
// the crop follows that centre, so a bowed line comes out straight and
// alone. A line that runs straight is cut as its box says.
#pragma once

#include <array>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "ocr/text_region.hpp"

namespace ardvex::onnx::ocr {

// A line bows when its centre leaves a straight line by more than this
// share of its height.
inline constexpr float kLeastBowInLineHeights = 0.2f;
// Only a line at least this many times as long as high tells its curve.
inline constexpr float kLeastLengthForCurve = 4.0f;

// Where a line lies, in the frame of its box's top edge: `along` runs down
// the line, `across` down the page; a point of the line is origin + u ×
// along + v × across.
struct LineCurve {
  cv::Point2f origin;
  cv::Point2f along;
  cv::Point2f across;
  float start = 0.0f;  // the outline's first and last u
  float end = 0.0f;
  float height = 0.0f;  // the outline's typical height across the line
  // The centre's v as a cubic in t = (u - middle) / half, t in [-1, 1].
  std::array<double, 4> centre{};
  float centre_at(float u) const;
};

// The curve of a line from its box and its outline (polygons in image
// coordinates): nothing when the line is too short to tell one, or runs
// straight, or stands upright.
std::optional<LineCurve> bowed_line(const Quad& box, const std::vector<std::vector<cv::Point2f>>& outline);

// The line cut out along `curve`, with crop_region's margin, small-line
// enlarging and padding, so a straight line cut either way comes out alike.
cv::Mat crop_along(const cv::Mat& image, const LineCurve& curve);

// The line's crop: along its curve when it bows, else crop_region's.
cv::Mat crop_line(const cv::Mat& image, const Quad& box,
                  const std::vector<std::vector<cv::Point2f>>& outline);

}  // namespace ardvex::onnx::ocr
