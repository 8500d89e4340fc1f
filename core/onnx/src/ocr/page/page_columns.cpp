#include "ocr/page/page_columns.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

namespace ardvex::onnx::ocr {
namespace {

// The stretches along the lines that a set of boxes covers, sorted and
// apart from each other. A box narrower than a line height is left out: the
// detector may set a line's closing mark ("，") apart in the gap after it.
struct Span {
  float left;
  float right;
};
using Coverage = std::vector<Span>;

Coverage covered(Coverage coverage, const std::vector<size_t>& indices, const std::vector<PageExtent>& boxes,
                 float line_height) {
  for (size_t i : indices) {
    if (boxes[i].width() >= line_height) coverage.push_back({boxes[i].left, boxes[i].right});
  }
  std::ranges::sort(coverage, {}, &Span::left);
  Coverage merged;
  for (const auto& span : coverage) {
    if (!merged.empty() && span.left <= merged.back().right) {
      merged.back().right = std::max(merged.back().right, span.right);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// The gaps wider than `least` inside the coverage.
std::vector<Span> gutters(const Coverage& coverage, float least) {
  std::vector<Span> gaps;
  for (size_t k = 1; k < coverage.size(); ++k) {
    if (coverage[k].left - coverage[k - 1].right > least)
      gaps.push_back({coverage[k - 1].right, coverage[k].left});
  }
  return gaps;
}

float median(std::vector<float> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::ranges::nth_element(values, middle);
  return *middle;
}

// The page's lines from the top down: runs of boxes, taken by their top
// edges, that stand side by side rather than one under another.
std::vector<std::vector<size_t>> lines_of(const std::vector<PageExtent>& boxes, float line_height) {
  std::vector<size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, [&](size_t a, size_t b) { return boxes[a].top < boxes[b].top; });
  std::vector<std::vector<size_t>> lines;
  float bottom = 0.0f;
  for (size_t i : order) {
    if (lines.empty() || boxes[i].top >= bottom - kLeastLineOverlapInLineHeights * line_height) {
      lines.emplace_back();
      bottom = boxes[i].bottom;
    }
    lines.back().push_back(i);
    bottom = std::max(bottom, boxes[i].bottom);
  }
  return lines;
}

struct Stretch {
  std::vector<size_t> boxes;
  Coverage coverage;
  size_t lines = 0;
};

// The stretch's boxes in columns between its gutters, or nothing when it is
// no column block.
std::optional<std::vector<std::vector<size_t>>> columns_of(const Stretch& stretch,
                                                           const std::vector<PageExtent>& boxes, float gutter,
                                                           float line_height) {
  std::vector<float> between;
  for (const auto& gap : gutters(stretch.coverage, gutter)) between.push_back((gap.left + gap.right) / 2.0f);
  if (between.empty() || stretch.lines < kLeastLinesInColumnBlock) return std::nullopt;
  std::vector<std::vector<size_t>> columns(between.size() + 1);
  for (size_t i : stretch.boxes) {
    const float middle = (boxes[i].left + boxes[i].right) / 2.0f;
    columns[static_cast<size_t>(std::ranges::upper_bound(between, middle) - between.begin())].push_back(i);
  }
  for (const auto& column : columns) {
    if (column.size() < kLeastLinesInColumn) return std::nullopt;
    std::vector<float> widths;
    for (size_t i : column) widths.push_back(boxes[i].width());
    if (median(widths) < kLeastProseLineInLineHeights * line_height) return std::nullopt;
  }
  return columns;
}

// The page's lines in stretches from the top down: lines join a stretch
// while a gutter still runs down through all of it.
std::vector<Stretch> stretches_of(const std::vector<PageExtent>& boxes, float line_height) {
  const float gutter = kLeastGutterInLineHeights * line_height;
  std::vector<Stretch> stretches;
  for (const auto& line : lines_of(boxes, line_height)) {
    if (!stretches.empty()) {
      Stretch& last = stretches.back();
      Coverage joined = covered(last.coverage, line, boxes, line_height);
      if (!gutters(joined, gutter).empty()) {
        last.boxes.insert(last.boxes.end(), line.begin(), line.end());
        last.coverage = std::move(joined);
        ++last.lines;
        continue;
      }
    }
    stretches.push_back({line, covered({}, line, boxes, line_height), 1});
  }
  return stretches;
}

}  // namespace

float line_height_of(const std::vector<PageExtent>& boxes) {
  if (boxes.empty()) return 0.0f;
  std::vector<float> heights;
  for (const auto& box : boxes) heights.push_back(box.height());
  return median(heights);
}

std::vector<PageBlock> page_blocks(const std::vector<PageExtent>& boxes) {
  if (boxes.empty()) return {};
  const float line_height = line_height_of(boxes);
  const float gutter = kLeastGutterInLineHeights * line_height;
  std::vector<PageBlock> blocks;
  bool last_by_lines = false;
  for (const auto& stretch : stretches_of(boxes, line_height)) {
    auto columns = columns_of(stretch, boxes, gutter, line_height);
    if (columns) {
      blocks.push_back({std::move(*columns)});
      last_by_lines = false;
    } else if (last_by_lines) {
      auto& column = blocks.back().columns.front();
      column.insert(column.end(), stretch.boxes.begin(), stretch.boxes.end());
    } else {
      blocks.push_back({{stretch.boxes}});
      last_by_lines = true;
    }
  }
  return blocks;
}

std::vector<ColumnGutter> column_gutters(const std::vector<PageExtent>& boxes) {
  if (boxes.empty()) return {};
  const float line_height = line_height_of(boxes);
  const float gutter = kLeastGutterInLineHeights * line_height;
  std::vector<ColumnGutter> out;
  for (const auto& stretch : stretches_of(boxes, line_height)) {
    if (!columns_of(stretch, boxes, gutter, line_height)) continue;
    float top = boxes[stretch.boxes.front()].top;
    float bottom = boxes[stretch.boxes.front()].bottom;
    for (size_t i : stretch.boxes) {
      top = std::min(top, boxes[i].top);
      bottom = std::max(bottom, boxes[i].bottom);
    }
    for (const auto& gap : gutters(stretch.coverage, gutter))
      out.push_back({gap.left, gap.right, top, bottom});
  }
  return out;
}

}  // namespace ardvex::onnx::ocr
