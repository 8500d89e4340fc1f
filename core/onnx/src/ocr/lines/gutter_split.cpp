#include "ocr/lines/gutter_split.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "ocr/base/grey_levels.hpp"
#include "ocr/page/page_columns.hpp"
#include "ocr/page/page_frame.hpp"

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

// The pieces of `box` left when the blank is cut out of it, in order along
// its top edge: none before a blank that starts the box, none after one
// that ends it. Each piece keeps a margin of the blank, and the bottom edge
// is cut at the same shares of its length as the top one.
std::vector<Quad> pieces_around(const Quad& box, const BoxStretch& blank, float line_height) {
  const auto length = static_cast<float>(cv::norm(box[1] - box[0]));
  const float margin = std::min(kCutMarginInLineHeights * line_height, (blank.to - blank.from) / 4.0f);
  const auto at = [&](float offset) {
    const float share = offset / length;
    return std::pair{box[0] + (box[1] - box[0]) * share, box[3] + (box[2] - box[3]) * share};
  };
  std::vector<Quad> pieces;
  if (blank.from > 0.0f) {
    const auto [top, bottom] = at(blank.from + margin);
    pieces.push_back({box[0], top, bottom, box[3]});
  }
  if (blank.to < length - 1.0f) {
    const auto [top, bottom] = at(blank.to - margin);
    pieces.push_back({top, box[1], box[2], bottom});
  }
  return pieces;
}

// The middles of the lines right above and below a line stand this far
// from its own, in line heights: at least half a line apart (nearer, they
// are the same line not quite level) and at most two lines' pitch.
constexpr float kLeastLineApartInLineHeights = 0.5f;
constexpr float kMostLineApartInLineHeights = 3.0f;

// Whether a gutter of the page's column blocks runs through the stretch
// `left`..`right` along the lines on the row at `row` across them.
bool gutter_through(const std::vector<ColumnGutter>& gutters, float row, float left, float right) {
  return std::ranges::any_of(gutters, [&](const ColumnGutter& g) {
    const float middle = (g.left + g.right) / 2.0f;
    return g.top <= row && row <= g.bottom && left <= middle && middle <= right;
  });
}

// A stretch along the page's lines that a gutter may run through.
struct Opening {
  float left;
  float right;
};

// The stretches, at least a gutter wide, along box `i` that the line right
// above it or the one right below it leaves blank (all of the box where
// there is no such line). A gutter through box `i` can only lie there, so
// the lines of a single column need no trial cut at each of their commas.
// Boxes narrower than a line height are left out, as page_columns.hpp
// leaves them out.
std::vector<Opening> open_beside(const std::vector<PageExtent>& extents, size_t i, float line_height) {
  const auto middle = [&](size_t j) { return (extents[j].top + extents[j].bottom) / 2.0f; };
  const float same_line = kLeastLineApartInLineHeights * line_height;
  const float least = kLeastGutterInLineHeights * line_height;
  const PageExtent& box = extents[i];
  std::vector<Opening> open;
  const auto open_along = [&](std::optional<float> line) {
    std::vector<Opening> covered;
    for (size_t j = 0; line && j < extents.size(); ++j) {
      if (std::abs(middle(j) - middle(i) - *line) < same_line && extents[j].width() >= line_height)
        covered.push_back({extents[j].left, extents[j].right});
    }
    std::ranges::sort(covered, {}, &Opening::left);
    float from = box.left;
    for (const auto& c : covered) {
      if (c.left - from >= least) open.push_back({from, std::min(c.left, box.right)});
      from = std::max(from, c.right);
    }
    if (box.right - from >= least) open.push_back({from, box.right});
  };
  // The offsets of the middles of the nearest lines above and below.
  std::optional<float> above;
  std::optional<float> below;
  for (size_t j = 0; j < extents.size(); ++j) {
    const float apart = middle(j) - middle(i);
    if (std::abs(apart) > kMostLineApartInLineHeights * line_height) continue;
    if (apart <= -same_line && (!above || apart > *above)) above = apart;
    if (apart >= same_line && (!below || apart < *below)) below = apart;
  }
  open_along(above);
  open_along(below);
  return open;
}

// The boxes with the first box outside the column blocks that a gutter
// would run through, once cut at a blank of its ink, cut there; nothing when
// no box is. `blanks` holds each box's blank stretches once looked at.
std::optional<std::vector<Quad>> with_one_cut(const cv::Mat& page, const std::vector<Quad>& boxes,
                                              std::vector<std::optional<std::vector<BoxStretch>>>& blanks) {
  const cv::Point2f direction = text_direction(boxes);
  std::vector<PageExtent> extents;
  extents.reserve(boxes.size());
  for (const auto& b : boxes) extents.push_back(extent_along(direction, b));
  const float line_height = line_height_of(extents);
  std::vector<bool> in_columns(boxes.size(), false);
  for (const auto& block : page_blocks(extents)) {
    if (block.columns.size() < 2) continue;
    for (const auto& column : block.columns) {
      for (size_t i : column) in_columns[i] = true;
    }
  }

  for (size_t i = 0; i < boxes.size(); ++i) {
    if (in_columns[i]) continue;
    const std::vector<Opening> open = open_beside(extents, i, line_height);
    if (open.empty()) continue;
    if (!blanks[i]) blanks[i] = blank_stretches(page, boxes[i]);
    const Quad& box = boxes[i];
    const cv::Point2f unit = (box[1] - box[0]) / static_cast<float>(cv::norm(box[1] - box[0]));
    const auto on_page = [&](float offset) { return (box[0] + unit * offset).dot(direction); };
    const float row = (extents[i].top + extents[i].bottom) / 2.0f;
    for (const auto& blank : *blanks[i]) {
      const float left = std::min(on_page(blank.from), on_page(blank.to));
      const float right = std::max(on_page(blank.from), on_page(blank.to));
      if (right - left < kLeastGutterInLineHeights * line_height) continue;
      if (std::ranges::none_of(open, [&](const Opening& o) { return o.left < right && left < o.right; }))
        continue;
      const std::vector<Quad> pieces = pieces_around(box, blank, line_height);
      if (pieces.empty()) continue;
      std::vector<PageExtent> trial = extents;
      trial[i] = extent_along(direction, pieces.front());
      for (size_t k = 1; k < pieces.size(); ++k) trial.push_back(extent_along(direction, pieces[k]));
      if (!gutter_through(column_gutters(trial), row, left, right)) continue;

      std::vector<Quad> out = boxes;
      out[i] = pieces.front();
      blanks[i].reset();
      for (size_t k = 1; k < pieces.size(); ++k) {
        out.push_back(pieces[k]);
        blanks.emplace_back();
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<BoxStretch> blank_stretches(const cv::Mat& page, const Quad& box) {
  const int width = static_cast<int>(std::lround(cv::norm(box[1] - box[0])));
  const int height = static_cast<int>(std::lround(cv::norm(box[3] - box[0])));
  if (width < 2 || height < 2 || page.empty()) return {};
  const cv::Mat grey = straightened(page, box, width, height);
  // Specks are gone by now (specks.hpp), so the darkest percent is ink and
  // the lightest tenth paper, however much of the box the ink fills.
  const GreyLevels levels(grey);
  const int ink = levels.below(0.01);
  const int paper = levels.below(0.9);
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
  // One cut at a time: a cut row lets a column block run on through it and
  // may bring the next crossing box beside the block. Each cut takes a blank
  // out of a box, so the cuts come to an end.
  std::vector<std::optional<std::vector<BoxStretch>>> blanks(boxes.size());
  while (auto cut = with_one_cut(page, boxes, blanks)) boxes = std::move(*cut);
  return boxes;
}

}  // namespace ardvex::onnx::ocr
