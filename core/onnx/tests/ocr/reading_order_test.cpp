#include "ocr/reading_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace ardvex::onnx::ocr
