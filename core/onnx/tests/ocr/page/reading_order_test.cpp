#include "ocr/page/reading_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ocr/page/page_columns.hpp"
#include "ocr/page/page_frame.hpp"

namespace ardvex::onnx::ocr {
namespace {

struct Box {
  std::string name;
  float left;
  float top;
};

// An axis-aligned 100 × 30 region named by its text.
TextRegion region(const Box& b) {
  return {{cv::Point2f(b.left, b.top), cv::Point2f(b.left + 100, b.top),
           cv::Point2f(b.left + 100, b.top + 30), cv::Point2f(b.left, b.top + 30)},
          b.name,
          1.0f};
}

std::string order_of(const std::vector<Box>& boxes) {
  std::vector<TextRegion> regions;
  for (const auto& b : boxes) regions.push_back(region(b));
  sort_for_reading(regions);
  std::string names;
  for (const auto& r : regions) names += *r.text;
  return names;
}

TEST(OnnxOcrReadingOrder, SortsByLineThenLeftEdge) {
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty page", {}, ""},
      {"one column, given bottom up", {{"c", 10, 200}, {"b", 10, 100}, {"a", 10, 0}}, "abc"},
      {"side by side, right one 5 px lower", {{"b", 300, 105}, {"a", 10, 100}}, "ab"},
      {"side by side, right one 5 px higher", {{"b", 300, 95}, {"a", 10, 100}}, "ab"},
      {"right one 12 px higher comes first", {{"b", 300, 88}, {"a", 10, 100}}, "ba"},
      {"right one 12 px lower comes second", {{"b", 300, 112}, {"a", 10, 100}}, "ab"},
      {"exactly 10 px apart is another line", {{"b", 300, 90}, {"a", 10, 100}}, "ba"},
      {"three on a slanted line", {{"c", 600, 92}, {"b", 300, 96}, {"a", 10, 100}}, "abc"},
      {"two columns read row by row", {{"d", 500, 100}, {"c", 10, 102}, {"b", 500, 0}, {"a", 10, 3}}, "abcd"},
      {"equal top edges keep left to right", {{"b", 50, 0}, {"a", 0, 0}}, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_of(c.boxes), c.expected) << c.what;
}

TEST(OnnxOcrReadingOrder, KeysOnTheSmallestCornerOfATiltedBox) {
  // Tilted: its first corner is not its topmost point nor its leftmost one.
  TextRegion tilted{
      {cv::Point2f(300, 110), cv::Point2f(400, 90), cv::Point2f(405, 120), cv::Point2f(305, 140)},
      "tilted",
      1.0f};
  TextRegion level = region({"level", 10, 100});
  std::vector<TextRegion> regions{level, tilted};
  sort_for_reading(regions);
  // Top edge 90 against 100: a different line, so the tilted box leads.
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(*regions[0].text, "tilted");
  EXPECT_EQ(*regions[1].text, "level");
}


// A page's boxes by their names, left and top edges and sizes.
struct Placed {
  std::string name;
  float left;
  float top;
  float width;
  float height = 24;
};

// The box turned by `degrees` (counter-clockwise on the page) about the
// page's middle, as a photo taken at a slant holds it.
Quad turned_box(const Placed& p, float degrees) {
  const float radians = degrees * static_cast<float>(CV_PI) / 180.0f;
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  const cv::Point2f centre(600, 800);
  const Quad upright{cv::Point2f(p.left, p.top), cv::Point2f(p.left + p.width, p.top),
                     cv::Point2f(p.left + p.width, p.top + p.height), cv::Point2f(p.left, p.top + p.height)};
  Quad out;
  for (size_t k = 0; k < 4; ++k) {
    const cv::Point2f d = upright[k] - centre;
    out[k] = centre + cv::Point2f(c * d.x + s * d.y, -s * d.x + c * d.y);
  }
  return out;
}

// The names in reading order, space-separated; the boxes are given in the
// order the list holds them.
std::string page_order(const std::vector<Placed>& boxes, float degrees = 0.0f) {
  std::vector<TextRegion> regions;
  for (const auto& b : boxes) regions.push_back({turned_box(b, degrees), b.name, 1.0f});
  sort_for_reading(regions);
  std::string names;
  for (const auto& r : regions) names += (names.empty() ? "" : " ") + *r.text;
  return names;
}

// Lines named `prefix` 1, 2, … of `width` pixels, one under another from
// `top`, `pitch` apart.
std::vector<Placed> lines(const std::string& prefix, float left, float top, std::vector<float> widths,
                          float pitch = 36) {
  std::vector<Placed> out;
  for (size_t k = 0; k < widths.size(); ++k) {
    out.push_back({prefix + std::to_string(k + 1), left, top + pitch * static_cast<float>(k), widths[k]});
  }
  return out;
}

std::vector<Placed> joined(std::initializer_list<std::vector<Placed>> parts) {
  std::vector<Placed> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A table of short cells: rows 40 pixels apart, cells 200 apart.
std::vector<Placed> table(float top, size_t rows) {
  std::vector<Placed> out;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < 4; ++c) {
      out.push_back({std::string(1, static_cast<char>('a' + c)) + std::to_string(r + 1),
                     110 + 200 * static_cast<float>(c), top + 40 * static_cast<float>(r), c == 0 ? 70.0f : 45.0f});
    }
  }
  return out;
}

struct LayoutCase {
  const char* what;
  std::vector<Placed> boxes;
  std::string expected;
};

// Lines of prose side by side with a clear gap running down between them
// are columns, read one after the other; short cells side by side are a
// table's, read row by row.
std::vector<LayoutCase> layouts() {
  const std::vector<float> prose = {500, 510, 505, 498, 230};
  return {
      {"two columns", joined({lines("L", 110, 110, prose), lines("R", 660, 110, prose)}),
       "L1 L2 L3 L4 L5 R1 R2 R3 R4 R5"},
      {"two columns given right column first", joined({lines("R", 660, 110, prose), lines("L", 110, 110, prose)}),
       "L1 L2 L3 L4 L5 R1 R2 R3 R4 R5"},
      {"two columns whose lines are not level with each other",
       joined({lines("L", 110, 110, prose, 36), lines("R", 660, 125, {500, 500, 500, 500}, 44)}),
       "L1 L2 L3 L4 L5 R1 R2 R3 R4"},
      {"two columns two line heights apart, a line of the left reaching into the gap",
       joined({lines("L", 110, 110, {526, 500, 505, 498, 230}), lines("R", 658, 110, prose)}),
       "L1 L2 L3 L4 L5 R1 R2 R3 R4 R5"},
      {"a heading across the columns and a footer under them",
       joined({{{"H", 110, 40, 1030}}, lines("L", 110, 110, prose), lines("R", 660, 110, {500, 500, 300}),
               {{"F", 110, 320, 1030}}}),
       "H L1 L2 L3 L4 L5 R1 R2 R3 F"},
      {"three columns", joined({lines("A", 110, 110, {320, 330, 325}), lines("B", 470, 110, {320, 330, 325}),
                                lines("C", 830, 110, {320, 330, 100})}),
       "A1 A2 A3 B1 B2 B3 C1 C2 C3"},
      {"one column", lines("P", 110, 110, {1000, 1010, 990, 400}), "P1 P2 P3 P4"},
      {"a table", table(110, 4), "a1 b1 c1 d1 a2 b2 c2 d2 a3 b3 c3 d3 a4 b4 c4 d4"},
      {"a paragraph, a table and a paragraph",
       joined({lines("P", 110, 20, {1000, 1000, 200}), table(150, 3), lines("Q", 110, 300, {1000, 1000})}),
       "P1 P2 P3 a1 b1 c1 d1 a2 b2 c2 d2 a3 b3 c3 d3 Q1 Q2"},
      {"a label and its value beside it, line after line",
       joined({lines("K", 110, 110, {150, 150, 150, 150}), lines("V", 600, 110, {200, 200, 200, 200})}),
       "K1 V1 K2 V2 K3 V3 K4 V4"},
      {"two lines beside each other are no columns", joined({lines("L", 110, 110, {500}), lines("R", 660, 110, {500})}),
       "L1 R1"},
  };
}

TEST(OnnxOcrReadingOrder, ReadsColumnsOneAfterAnotherAndTablesRowByRow) {
  for (const auto& c : layouts()) EXPECT_EQ(page_order(c.boxes), c.expected) << c.what;
}

// A photo turned by a few degrees reads as the level page: the cells of a
// table row stand up to 40 pixels apart in height, a paragraph's short last
// line lower than the right end of the next paragraph's first.
TEST(OnnxOcrReadingOrder, ReadsATurnedPageAlongItsOwnLines) {
  for (const float degrees : {4.0f, -4.0f, 8.0f, -8.0f}) {
    for (const auto& c : layouts()) EXPECT_EQ(page_order(c.boxes, degrees), c.expected) << c.what << " at " << degrees;
  }
  const auto paragraphs = joined({lines("P", 110, 110, {1000, 1000, 150}), lines("Q", 110, 230, {1000, 1000})});
  EXPECT_EQ(page_order(paragraphs, 6.0f), "P1 P2 P3 Q1 Q2");
}

// The gutters of column blocks run between the columns' boxes, down the
// block's height; a table's gaps and a single column's have none.
TEST(OnnxOcrReadingOrder, FindsTheGuttersOfColumnBlocks) {
  struct GutterCase {
    const char* what;
    std::vector<Placed> boxes;
    std::vector<ColumnGutter> expected;
  };
  const std::vector<float> prose = {500, 510, 505, 498, 230};
  const std::vector<GutterCase> cases = {
      {"two columns",
       joined({lines("L", 110, 110, prose), lines("R", 660, 110, prose)}),
       {{620, 660, 110, 278}}},
      {"a heading over two columns",
       joined({{{"H", 110, 40, 1030}}, lines("L", 110, 110, prose), lines("R", 660, 110, prose)}),
       {{620, 660, 110, 278}}},
      {"three columns",
       joined({lines("A", 110, 110, {320, 330, 325}), lines("B", 470, 110, {320, 330, 325}),
               lines("C", 830, 110, {320, 330, 100})}),
       {{440, 470, 110, 206}, {800, 830, 110, 206}}},
      {"one column", lines("P", 110, 110, {1000, 1010, 990, 400}), {}},
      {"a table", table(110, 4), {}},
  };
  for (const auto& c : cases) {
    std::vector<PageExtent> extents;
    for (const auto& b : c.boxes) extents.push_back({b.left, b.left + b.width, b.top, b.top + b.height});
    const auto gutters = column_gutters(extents);
    ASSERT_EQ(gutters.size(), c.expected.size()) << c.what;
    for (size_t k = 0; k < gutters.size(); ++k) {
      EXPECT_FLOAT_EQ(gutters[k].left, c.expected[k].left) << c.what;
      EXPECT_FLOAT_EQ(gutters[k].right, c.expected[k].right) << c.what;
      EXPECT_FLOAT_EQ(gutters[k].top, c.expected[k].top) << c.what;
      EXPECT_FLOAT_EQ(gutters[k].bottom, c.expected[k].bottom) << c.what;
    }
  }
}

TEST(OnnxOcrReadingOrder, TakesThePageDirectionFromItsLongLines) {
  const auto direction_of = [](const std::vector<Placed>& boxes, float degrees) {
    std::vector<Quad> quads;
    for (const auto& b : boxes) quads.push_back(turned_box(b, degrees));
    const cv::Point2f d = text_direction(quads);
    return static_cast<float>(std::atan2(-d.y, d.x) * 180.0 / CV_PI);
  };
  EXPECT_NEAR(direction_of(lines("P", 110, 110, {1000, 900, 300}), 6.0f), 6.0f, 0.01f);
  EXPECT_NEAR(direction_of(lines("P", 110, 110, {1000, 900, 300}), -3.0f), -3.0f, 0.01f);
  EXPECT_NEAR(direction_of(table(110, 3), -6.0f), -6.0f, 0.01f) << "a table of one-word cells";
  // Short boxes tell no direction; long ones that disagree none either.
  EXPECT_NEAR(direction_of({{"a", 110, 110, 40}, {"b", 300, 110, 50}, {"c", 500, 110, 30}}, 6.0f), 0.0f, 0.01f);
  std::vector<Quad> disagreeing{turned_box({"a", 110, 110, 600}, 10.0f), turned_box({"b", 110, 300, 600}, 0.0f)};
  const cv::Point2f level = text_direction(disagreeing);
  EXPECT_FLOAT_EQ(level.x, 1.0f);
  EXPECT_FLOAT_EQ(level.y, 0.0f);
}

}  // namespace
}  // namespace ardvex::onnx::ocr
