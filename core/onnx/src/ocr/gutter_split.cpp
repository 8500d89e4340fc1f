#include "ocr/gutter_split.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ocr/page_columns.hpp"
#include "ocr/page_frame.hpp"

namespace ardvex::onnx::ocr {
namespace {

// The box straightened to its own size, in grey.
cv::Mat straightened(const cv::Mat& page, const Quad& box, int width, int height) {
  const std::array<cv::Point2f, 3> from{box[0], box[1], box[3]};
  const std::array<cv::Point2f, 3> to{cv::Point2f(0, 0), cv::Point2f(static_cast<float>(width), 0),
                                      cv::Point2f(0, static_cast<float>(height))};
  cv::Mat crop;
  cv::warpAffine(page, crop, cv::getAffineTransform(from.data(), to.data()), cv::Size(width, height),
                 cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  if (crop.channels() == 3) cv::cvtColor(crop, crop, cv::COLOR_BGR2GRAY);
  return crop;
}

// The grey level below which `share` of the pixels lie.
int percentile(const cv::Mat& grey, double share) {
  std::array<size_t, 256> counts{};
  for (int y = 0; y < grey.rows; ++y) {
    const auto* row = grey.ptr<uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) ++counts[row[x]];
  }
  const auto wanted = static_cast<size_t>(share * static_cast<double>(grey.total()));
  size_t seen = 0;
  for (int level = 0; level < 256; ++level) {
    seen += counts[static_cast<size_t>(level)];
    if (seen > wanted) return level;
  }
  return 255;
}

// A cut through a box: the end of the piece before it and the start of the
// piece after it, in pixels along the box's top edge.
struct Cut {
  float before;
  float after;
  bool at_start;  // the blank starts the box: no piece before it
  bool at_end;    // the blank ends the box: no piece after it
};

// Where `box` (of extent `extent` along the page's lines) is cut at the
// gutters it reaches over.
std::vector<Cut> cuts_of(const cv::Mat& page, const Quad& box, const PageExtent& extent,
                         const std::vector<ColumnGutter>& gutters, const cv::Point2f& direction,
                         float line_height) {
  std::vector<const ColumnGutter*> crossed;
  for (const auto& g : gutters) {
    const float middle = (extent.top + extent.bottom) / 2.0f;
    const bool outside = middle < g.top || middle > g.bottom;
    const float blank = std::max(g.top - extent.bottom, extent.top - g.bottom);
    const float gutter_middle = (g.left + g.right) / 2.0f;
    if (outside && blank <= kMostBlankToColumnsInLineHeights * line_height && extent.left < gutter_middle &&
        extent.right > gutter_middle)
      crossed.push_back(&g);
  }
  if (crossed.empty()) return {};

  const cv::Point2f along = box[1] - box[0];
  const auto length = static_cast<float>(cv::norm(along));
  const cv::Point2f unit = along / length;
  // Where a point this far along the box's top edge stands along the page's lines.
  const auto on_page = [&](float offset) { return (box[0] + unit * offset).dot(direction); };
  std::vector<Cut> cuts;
  for (const auto& blank : blank_stretches(page, box)) {
    const float left = std::min(on_page(blank.from), on_page(blank.to));
    const float right = std::max(on_page(blank.from), on_page(blank.to));
    if (right - left < kLeastGutterInLineHeights * line_height) continue;
    const bool in_line = std::ranges::any_of(crossed, [&](const ColumnGutter* g) {
      const float middle = (g->left + g->right) / 2.0f;
      return left <= middle && middle <= right;
    });
    if (!in_line) continue;
    const float margin = std::min(kCutMarginInLineHeights * line_height, (blank.to - blank.from) / 4.0f);
    cuts.push_back({blank.from + margin, blank.to - margin, blank.from <= 0.0f, blank.to >= length - 1.0f});
  }
  return cuts;
}

// The pieces of `box` between its cuts, in order along its top edge; the
// bottom edge is cut at the same shares of its length.
std::vector<Quad> pieces_of(const Quad& box, const std::vector<Cut>& cuts) {
  const auto length = static_cast<float>(cv::norm(box[1] - box[0]));
  const auto at = [&](float offset) {
    const float share = offset / length;
    return std::pair{box[0] + (box[1] - box[0]) * share, box[3] + (box[2] - box[3]) * share};
  };
  std::vector<Quad> pieces;
  float start = 0.0f;
  for (const auto& cut : cuts) {
    const auto [start_top, start_bottom] = at(start);
    const auto [end_top, end_bottom] = at(cut.before);
    if (!cut.at_start) pieces.push_back({start_top, end_top, end_bottom, start_bottom});
    start = cut.after;
  }
  if (cuts.empty() || !cuts.back().at_end) {
    const auto [start_top, start_bottom] = at(start);
    pieces.push_back({start_top, box[1], box[2], start_bottom});
  }
  return pieces;
}

}  // namespace

std::vector<BoxStretch> blank_stretches(const cv::Mat& page, const Quad& box) {
  const int width = static_cast<int>(std::lround(cv::norm(box[1] - box[0])));
  const int height = static_cast<int>(std::lround(cv::norm(box[3] - box[0])));
  if (width < 2 || height < 2 || page.empty()) return {};
  const cv::Mat grey = straightened(page, box, width, height);
  // Specks are gone by now (specks.hpp), so the darkest percent is ink and
  // the lightest tenth paper, however much of the box the ink fills.
  const int ink = percentile(grey, 0.01);
  const int paper = percentile(grey, 0.9);
  if (paper - ink < kLeastInkContrast) return {};
  const int threshold = (paper + ink) / 2;
  cv::Mat darkest;
  cv::reduce(grey, darkest, 0, cv::REDUCE_MIN);
  std::vector<BoxStretch> blanks;
  int last_ink = -1;
  for (int x = 0; x < width; ++x) {
    if (darkest.at<uint8_t>(0, x) >= threshold) continue;
    if (x - last_ink > 1) blanks.push_back({static_cast<float>(last_ink + 1), static_cast<float>(x)});
    last_ink = x;
  }
  if (last_ink < 0) return {};
  if (last_ink < width - 1) blanks.push_back({static_cast<float>(last_ink + 1), static_cast<float>(width)});
  return blanks;
}

std::vector<Quad> split_at_gutters(const cv::Mat& page, std::vector<Quad> boxes) {
  // A cut row lets the column block run on through it, and may bring the
  // next crossing box beside the block; passes go on while one cuts.
  for (size_t pass = 0; pass < boxes.size(); ++pass) {
    const cv::Point2f direction = text_direction(boxes);
    std::vector<PageExtent> extents;
    extents.reserve(boxes.size());
    for (const auto& b : boxes) extents.push_back(extent_along(direction, b));
    const std::vector<ColumnGutter> gutters = column_gutters(extents);
    if (gutters.empty()) break;
    const float line_height = line_height_of(extents);

    std::vector<Quad> out;
    out.reserve(boxes.size());
    bool cut = false;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const auto cuts = cuts_of(page, boxes[i], extents[i], gutters, direction, line_height);
      if (cuts.empty()) {
        out.push_back(boxes[i]);
        continue;
      }
      for (const auto& piece : pieces_of(boxes[i], cuts)) out.push_back(piece);
      cut = true;
    }
    boxes = std::move(out);
    if (!cut) break;
  }
  return boxes;
}

}  // namespace ardvex::onnx::ocr
