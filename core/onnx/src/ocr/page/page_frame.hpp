// The page's own axes: along its lines and down across them. A photographed
// page is turned a few degrees in the picture, and "above" and "left of",
// taken along the picture's edges, then mix up the lines: across a table
// row turned by 6 degrees the last cell stands 20 pixels higher than the
// first, and a long line's right end stands higher than the short line
// before it. Taken along the page's own lines they are as on a level page.
#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

// A box that tells its line's direction is at least this many times as
// long as it is high (a table cell of a word does): the direction of a
// shorter one is too uncertain to turn the page by.
inline constexpr float kLeastLengthForDirection = 2.5f;
// The page's direction is the one that at least this share of the length
// of those boxes agrees with, within kDirectionAgreementDegrees; boxes that
// disagree (a single slanted line, a label at an angle) leave the page as
// the picture holds it.
inline constexpr float kDirectionAgreementShare = 2.0f / 3.0f;
inline constexpr float kDirectionAgreementDegrees = 2.0f;
// Steeper boxes are taken for vertical lines and tell no direction.
inline constexpr float kMostDirectionDegrees = 30.0f;

// The direction the page's lines run in, a unit vector (rightwards when
// the boxes do not agree on one), from the top edges of its long boxes.
cv::Point2f text_direction(const std::vector<Quad>& boxes);

// A box's extent along the page's lines (left, right) and across them
// (top, bottom, growing downwards).
struct PageExtent {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

PageExtent extent_along(const cv::Point2f& direction, const Quad& box);

}  // namespace ardvex::onnx::ocr
