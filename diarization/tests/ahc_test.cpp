#include "ardvex/diarization/ahc.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace ardvex::diarization {
namespace {

TEST(DiarizationAhc, DendrogramAndLabelsAgreeWithNumpyCentroidLinkage) {
  const auto rows = testing::fixture_rows("ahc/rows.npy");
  const auto expected = testing::load_fixture("ahc/expected_merges.npy");
  const auto merges = ahc_dendrogram(rows);
  ASSERT_EQ(merges.size() * 3, expected.values.size());
  bool inversion = false;
  for (std::size_t i = 0; i < merges.size(); ++i) {
    EXPECT_EQ(merges[i].low, static_cast<std::uint32_t>(expected.values[3 * i])) << i;
    EXPECT_EQ(merges[i].high, static_cast<std::uint32_t>(expected.values[3 * i + 1])) << i;
    // Heights are single precision here and double in numpy.
    EXPECT_NEAR(merges[i].height, expected.values[3 * i + 2], 2e-5) << i;
    if (i > 0 && merges[i].height < merges[i - 1].height) inversion = true;
  }
  // The fixture has a merge lower than its predecessor: merges keep their order.
  EXPECT_TRUE(inversion);

  const auto labels = ahc_labels(rows, 0.6f);
  const auto expected_labels = testing::load_fixture("ahc/expected_labels.npy");
  ASSERT_EQ(labels.size(), expected_labels.values.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(labels[i], static_cast<std::int32_t>(expected_labels.values[i])) << i;
  }
}

TEST(DiarizationAhc, SmallAndDegenerateInputs) {
  EXPECT_TRUE(ahc_labels(FloatRows(0, 4), 0.6f).empty());
  EXPECT_EQ(ahc_labels(FloatRows::Ones(1, 4), 0.6f), std::vector<std::int32_t>{0});
  // Identical rows, and rows that differ only in length, are one cluster.
  FloatRows same(4, 3);
  same << 1, 2, 3, 1, 2, 3, 2, 4, 6, 0.5f, 1, 1.5f;
  EXPECT_EQ(ahc_labels(same, 0.6f), (std::vector<std::int32_t>{0, 0, 0, 0}));
  // A zero row stays zero: it lies at distance 1 from every unit row.
  FloatRows with_zero(3, 2);
  with_zero << 0, 0, 3, 0, 0, 5;
  const auto merges = ahc_dendrogram(with_zero);
  ASSERT_EQ(merges.size(), 2u);
  EXPECT_FLOAT_EQ(merges[0].height, 1.0f);
  // The root joins leaf 2 with node {0, 1}; the walk labels leaf 2 first.
  EXPECT_EQ(ahc_labels(with_zero, 0.6f), (std::vector<std::int32_t>{1, 2, 0}));
}

TEST(DiarizationAhc, FlatLabelsJoinAtTheThresholdAndWalkLowerChildFirst) {
  // Leaves 0..3: merge 4 = {1, 3} at the threshold, merge 5 = {0, 2} above
  // it, root 6 = {4, 5}. The walk visits 4 (lower) before 5.
  const std::vector<AhcMerge> merges = {{1, 3, 0.6f, 2}, {0, 2, 0.7f, 2}, {4, 5, 1.3f, 4}};
  EXPECT_EQ(ahc_flat_labels(merges, 4, 0.6f), (std::vector<std::int32_t>{1, 0, 2, 0}));
  EXPECT_EQ(ahc_flat_labels(merges, 4, 0.7f), (std::vector<std::int32_t>{1, 0, 1, 0}));
  EXPECT_EQ(ahc_flat_labels(merges, 4, 0.5999f), (std::vector<std::int32_t>{2, 0, 3, 1}));
  EXPECT_EQ(ahc_flat_labels(merges, 4, 2.0f), (std::vector<std::int32_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace ardvex::diarization
