#include "ocr/lines/gutter_split.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

// An axis-aligned box from its left, top, right and bottom edges.
Quad level_box(float left, float top, float right, float bottom) {
  return {cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, bottom),
          cv::Point2f(left, bottom)};
}

cv::Mat white_page() {
  return cv::Mat(800, 1240, CV_8UC3, cv::Scalar(255, 255, 255));
}

// Characters as black squares of 20 pixels, 4 apart, from `left` to at most
// `right`, their tops at `top`.
void draw_characters(cv::Mat& page, int left, int right, int top, int grey = 0) {
  for (int x = left; x + 20 <= right; x += 24) {
    cv::rectangle(page, cv::Rect(x, top, 20, 20), cv::Scalar(grey, grey, grey), cv::FILLED);
  }
}

TEST(OnnxOcrGutterSplit, FindsTheBlanksInABoxsInk) {
  cv::Mat page = white_page();
  draw_characters(page, 110, 154, 100);  // squares at 110..130 and 134..154
  const auto blanks = blank_stretches(page, level_box(100, 98, 200, 122));
  ASSERT_EQ(blanks.size(), 3u);
  const std::vector<BoxStretch> expected = {{0, 10}, {30, 34}, {54, 100}};
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_NEAR(blanks[k].from, expected[k].from, 1.0f) << k;
    EXPECT_NEAR(blanks[k].to, expected[k].to, 1.0f) << k;
  }
  EXPECT_TRUE(blank_stretches(page, level_box(300, 98, 400, 122)).empty()) << "blank paper holds no ink";
  cv::Mat faint = white_page();
  draw_characters(faint, 110, 154, 100, 230);
  EXPECT_TRUE(blank_stretches(faint, level_box(100, 98, 200, 122)).empty())
      << "too faint to tell ink from paper";
}

// Two columns of `rows` lines 36 pixels apart from the top 100: the left
// column's characters from 110 to 590, the right one's from 645 to 1125,
// each line in a box of its own reaching 2 pixels beyond its ink.
struct ColumnsPage {
  cv::Mat page = white_page();
  std::vector<Quad> boxes;
};

int row_top(int row) {
  return 100 + 36 * row;
}

void column_line(ColumnsPage& layout, int row, int left, int right) {
  draw_characters(layout.page, left, right, row_top(row));
  layout.boxes.push_back(level_box(static_cast<float>(left - 2), static_cast<float>(row_top(row) - 2),
                                   static_cast<float>(right + 2), static_cast<float>(row_top(row) + 22)));
}

ColumnsPage two_columns(int rows, int skipped_row = -1) {
  ColumnsPage layout;
  for (int row = 0; row < rows; ++row) {
    if (row == skipped_row) continue;
    column_line(layout, row, 110, 590);
    column_line(layout, row, 645, 1125);
  }
  return layout;
}

// The left and right edges of the boxes on `row`, left to right.
std::vector<std::pair<float, float>> edges_on_row(const std::vector<Quad>& boxes, int row) {
  std::vector<std::pair<float, float>> edges;
  for (const auto& b : boxes) {
    const float top = std::min({b[0].y, b[1].y, b[2].y, b[3].y});
    if (std::abs(top - static_cast<float>(row_top(row) - 2)) > 3.0f) continue;
    edges.emplace_back(std::min({b[0].x, b[1].x, b[2].x, b[3].x}),
                       std::max({b[0].x, b[1].x, b[2].x, b[3].x}));
  }
  std::ranges::sort(edges);
  return edges;
}

struct CutCase {
  std::string what;
  ColumnsPage layout;
  int row;  // the row whose boxes are looked at
  std::vector<std::pair<float, float>> expected;
};

// `ink_spans` are drawn on `row` of the columns' page, and `line` is the
// box the detector drew over them.
CutCase with_row(std::string what, int rows, int row, const std::vector<std::pair<int, int>>& ink_spans,
                 Quad line, std::vector<std::pair<float, float>> expected) {
  ColumnsPage layout = two_columns(rows, row);
  for (const auto& [left, right] : ink_spans) draw_characters(layout.page, left, right, row_top(row));
  layout.boxes.push_back(line);
  return {std::move(what), std::move(layout), row, std::move(expected)};
}

TEST(OnnxOcrGutterSplit, CutsABoxOnlyWhereAColumnGutterRunsThroughTheBlankOfItsInk) {
  const float top = static_cast<float>(row_top(4) - 2);
  const float first_top = static_cast<float>(row_top(0) - 2);
  // Ink ends at 586 on the left and starts at 645 on the right; a cut
  // piece keeps 0.15 line heights (of 24 pixels) of the blank.
  std::vector<CutCase> cases;
  cases.push_back(with_row("the right column's short last line in one box with the left one's", 5, 4,
                           {{110, 590}, {645, 717}}, level_box(108, top, 719, top + 24),
                           {{108, 589.6f}, {641.4f, 719}}));
  cases.push_back(with_row("the right column's short first line in one box with the left one's", 5, 0,
                           {{110, 590}, {645, 717}}, level_box(108, first_top, 719, first_top + 24),
                           {{108, 589.6f}, {641.4f, 719}}));
  cases.push_back(
      with_row("the crossing box would be the third line of short columns", 3, 2, {{110, 590}, {645, 1125}},
               level_box(108, static_cast<float>(row_top(2) - 2), 1127, static_cast<float>(row_top(2) + 22)),
               {{108, 589.6f}, {641.4f, 1127}}));
  cases.push_back(with_row("a line reaching with blank paper into the gutter", 5, 4, {{110, 590}},
                           level_box(108, top, 640, top + 24), {{108, 589.6f}}));
  cases.push_back(with_row("a heading over the gutter has ink there", 5, 4, {{300, 900}},
                           level_box(298, top, 902, top + 24), {{298, 902}}));
  cases.push_back(with_row("a blank away from the gutter", 5, 4, {{110, 350}, {450, 1125}},
                           level_box(108, top, 1127, top + 24), {{108, 1127}}));
  {
    ColumnsPage one_column;
    for (int row = 0; row < 5; ++row) {
      if (row == 2) continue;
      column_line(one_column, row, 110, 1125);
    }
    draw_characters(one_column.page, 110, 590, row_top(2));
    draw_characters(one_column.page, 645, 1125, row_top(2));
    one_column.boxes.push_back(
        level_box(108, static_cast<float>(row_top(2) - 2), 1127, static_cast<float>(row_top(2) + 22)));
    cases.push_back({"a blank in a line of one column", std::move(one_column), 2, {{108, 1127}}});
  }

  for (const auto& c : cases) {
    const auto out = split_at_gutters(c.layout.page, c.layout.boxes);
    const auto edges = edges_on_row(out, c.row);
    ASSERT_EQ(edges.size(), c.expected.size()) << c.what;
    for (size_t k = 0; k < edges.size(); ++k) {
      EXPECT_NEAR(edges[k].first, c.expected[k].first, 1.0f) << c.what << ", box " << k;
      EXPECT_NEAR(edges[k].second, c.expected[k].second, 1.0f) << c.what << ", box " << k;
    }
    EXPECT_EQ(out.size(), c.layout.boxes.size() - 1 + edges.size()) << c.what << ": other boxes are kept";
  }
}

// On a photo turned by a few degrees the cut follows the box's own edges.
TEST(OnnxOcrGutterSplit, CutsACrossingBoxOfATurnedPage) {
  const float top = static_cast<float>(row_top(4) - 2);
  CutCase c = with_row("", 5, 4, {{110, 590}, {645, 717}}, level_box(108, top, 719, top + 24), {});
  for (const double degrees : {4.0, -4.0}) {
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(620, 400), degrees, 1.0);
    cv::Mat page;
    cv::warpAffine(c.layout.page, page, turn, c.layout.page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(255, 255, 255));
    std::vector<Quad> boxes;
    for (const auto& b : c.layout.boxes) {
      Quad turned;
      for (size_t k = 0; k < 4; ++k) {
        turned[k] = cv::Point2f(static_cast<float>(turn.at<double>(0, 0) * b[k].x +
                                                   turn.at<double>(0, 1) * b[k].y + turn.at<double>(0, 2)),
                                static_cast<float>(turn.at<double>(1, 0) * b[k].x +
                                                   turn.at<double>(1, 1) * b[k].y + turn.at<double>(1, 2)));
      }
      boxes.push_back(turned);
    }
    const auto out = split_at_gutters(page, boxes);
    ASSERT_EQ(out.size(), boxes.size() + 1) << degrees << " degrees";
    // The pieces replace the crossing box, the last one given.
    const Quad& left = out[boxes.size() - 1];
    const Quad& right = out.back();
    const cv::Point2f along = boxes.back()[1] - boxes.back()[0];
    const float length = static_cast<float>(cv::norm(along));
    const auto offset = [&](const cv::Point2f& p) { return (p - boxes.back()[0]).dot(along) / length; };
    EXPECT_NEAR(offset(left[1]), 589.6f - 108.0f, 2.0f) << degrees << " degrees";
    EXPECT_NEAR(offset(right[0]), 641.4f - 108.0f, 2.0f) << degrees << " degrees";
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
