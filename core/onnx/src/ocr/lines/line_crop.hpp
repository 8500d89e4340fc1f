// A line cut out along its own curve. On a photo of a page that curls off
// the desk every line bows, its middle lower than its ends by a good part of
// a line's height; the line's straight box then holds halves of the lines
// above and below, and the recogniser reads them into it. The outline the
// detector found for the line gives its centre at each point along it, and
// the crop follows that centre, so a bowed line comes out straight and
// alone. A line that runs straight is cut as its box says.
// The outline is ragged where the detector's kernel is, and a line cut
// along a curve it misjudged reads worse than cut straight, so a bowed
// line is read both ways and the surer reading kept.
#pragma once

#include <array>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

// A line bows when its centre leaves a straight line by more than this
// share of its height.
inline constexpr float kLeastBowInLineHeights = 0.15f;
// Only a line at least this many times as long as high tells its curve.
inline constexpr float kLeastLengthForCurve = 4.0f;

// How far across a frame a set of polygons reaches at each whole unit
// along it, for the units where they reach at all, in order along.
struct ColumnExtent {
  float u;
  float top;
  float bottom;
  float height() const { return bottom - top; }
};
std::vector<ColumnExtent> column_extents(const std::vector<std::vector<cv::Point2f>>& polygons,
                                         cv::Point2f origin, cv::Point2f along);

// A line's height is what most of its columns stay within: the detector's
// kernel of a line is ragged, narrower between letters and words than over
// them, and a straight line's box is as high as its higher columns.
inline constexpr float kTypicalHeightShare = 0.9f;
float typical_height(std::vector<float> heights);

// Where a line lies, in the frame of its box's top edge: `along` runs down
// the line, `across` down the page; a point of the line is origin + u ×
// along + v × across.
struct LineCurve {
  cv::Point2f origin;
  cv::Point2f along;
  cv::Point2f across;
  float start = 0.0f;  // the outline's first and last u
  float end = 0.0f;
  float height = 0.0f;  // the outline's typical_height across the line
  // The centre's v as a cubic in t = (u - middle) / half, t in [-1, 1].
  std::array<double, 4> centre{};
  float centre_at(float u) const;
};

// The curve of a line from its box and its outline (polygons in image
// coordinates): nothing when the line is too short to tell one, or runs
// straight, or stands upright.
std::optional<LineCurve> bowed_line(const Quad& box, const std::vector<std::vector<cv::Point2f>>& outline);

// A line cut along its curve is cut at its own straight height, lower than
// the box of a bowed line; the recogniser reads it best with somewhat more
// of the paper above and below it than crop_region's margin gives.
inline constexpr float kCurveCropMargin = 0.26f;

// The line cut out along `curve`, with kCurveCropMargin of its height all
// round, enlarged and padded when small as crop_region does.
cv::Mat crop_along(const cv::Mat& image, const LineCurve& curve);

}  // namespace ardvex::onnx::ocr
