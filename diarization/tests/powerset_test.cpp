#include <gtest/gtest.h>

#include "ardvex/diarization/activity.hpp"

namespace ardvex::diarization {
namespace {

TEST(DiarizationPowerset, MappingListsSetsBySizeThenLexicographically) {
  const FloatMatrix mapping = build_powerset_mapping(3, 2);
  ASSERT_EQ(mapping.rows, 7u);
  ASSERT_EQ(mapping.cols, 3u);
  const std::vector<float> expected{
      0, 0, 0,  // {}
      1, 0, 0,  // {0}
      0, 1, 0,  // {1}
      0, 0, 1,  // {2}
      1, 1, 0,  // {0, 1}
      1, 0, 1,  // {0, 2}
      0, 1, 1,  // {1, 2}
  };
  EXPECT_EQ(mapping.data, expected);
  EXPECT_EQ(build_powerset_mapping(4, 2).rows, 11u);
}

TEST(DiarizationPowerset, DecodesEachFrameToItsBestClass) {
  struct Case {
    std::vector<float> scores;
    std::vector<float> activity;
  };
  const Case cases[] = {
      {{0.9f, 0.1f, 0, 0, 0, 0, 0}, {0, 0, 0}},
      {{0, 0, 0, 0, 5, 1, 1}, {1, 1, 0}},  // class 4
      {{0, 0, 0, 3, 0, 0, 0}, {0, 0, 1}},  // class 3
      {{2, 2, 2, 2, 2, 2, 2}, {0, 1, 1}},  // equal maxima: the last wins
      {{-1, 7, -1, 7, -1, -1, -1}, {0, 0, 1}},
      {{-0.0f, 0.0f, -5, -5, -5, -5, -5}, {1, 0, 0}},  // +0 orders above -0
  };
  const FloatMatrix mapping = build_powerset_mapping(3, 2);
  FloatMatrix scores(std::size(cases), 7);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::copy(cases[i].scores.begin(), cases[i].scores.end(), scores.row(i).begin());
  }
  const FloatMatrix activity = decode_powerset(scores, mapping);
  ASSERT_EQ(activity.rows, std::size(cases));
  ASSERT_EQ(activity.cols, 3u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::vector<float>(activity.row(i).begin(), activity.row(i).end()), cases[i].activity) << i;
  }
}

TEST(DiarizationPowerset, StacksWindowsInOrder) {
  const FloatMatrix mapping = build_powerset_mapping(3, 2);
  EXPECT_EQ(stack_segmentations({}, mapping).data.size(), 0u);
  EXPECT_EQ(stack_segmentations({}, mapping).dim0, 0u);
  std::vector<FloatMatrix> windows(2, FloatMatrix(2, 7));
  windows[0].at(0, 1) = 1;  // speaker 0
  windows[0].at(1, 0) = 1;  // nobody
  windows[1].at(0, 6) = 1;  // speakers 1 and 2
  windows[1].at(1, 2) = 1;  // speaker 1
  const FloatArray3 stacked = stack_segmentations(windows, mapping);
  ASSERT_EQ(stacked.dim0, 2u);
  ASSERT_EQ(stacked.dim1, 2u);
  ASSERT_EQ(stacked.dim2, 3u);
  EXPECT_EQ(stacked.data, (std::vector<float>{1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}));
}

}  // namespace
}  // namespace ardvex::diarization
