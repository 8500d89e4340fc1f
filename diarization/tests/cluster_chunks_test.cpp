#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ardvex/diarization/clustering.hpp"
#include "fixtures.hpp"

namespace ardvex::diarization {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(DiarizationClustering, HardClustersAgreeWithNumpy) {
  const auto plda = load_plda(testing::fixture_path("plda"));
  ASSERT_TRUE(plda) << plda.error().context;
  const auto segmentations = testing::fixture_array3("chunks/segmentations.npy");
  const auto embeddings = testing::fixture_array3("chunks/embeddings.npy");
  const auto training = select_training_embeddings(segmentations, embeddings);
  EXPECT_EQ(static_cast<double>(training.rows.rows()),
            testing::load_fixture("chunks/expected_training_rows.npy").values[0]);
  ASSERT_EQ(training.chunks.size(), static_cast<std::size_t>(training.rows.rows()));

  const auto hard = cluster_chunks(training, segmentations, embeddings, *plda, PipelineConfig{});
  const auto expected = testing::load_fixture("chunks/expected_hard.npy");
  ASSERT_EQ(hard.rows(), static_cast<Eigen::Index>(expected.shape[0]));
  ASSERT_EQ(hard.cols(), 3);
  for (Eigen::Index c = 0; c < hard.rows(); ++c) {
    for (Eigen::Index s = 0; s < 3; ++s) {
      EXPECT_EQ(hard(c, s), static_cast<std::int32_t>(expected.values[static_cast<std::size_t>(c * 3 + s)]))
          << "chunk " << c << " speaker " << s;
    }
  }
}

TEST(DiarizationClustering, TrainingSetNeedsAFifthOfCleanFramesAndAFiniteEmbedding) {
  // Chunk 0: speaker 0 alone in 20 of 100 frames (enough), speaker 1 alone in
  // 19 (too few). Chunk 1: speaker 0 alone in 50 frames but overlapped by
  // speaker 2 in 40 of them; speaker 1 alone in 30 with a NaN embedding.
  FloatArray3 segmentations(2, 100, 3);
  FloatArray3 embeddings(2, 3, 4, 1.0f);
  for (std::size_t f = 0; f < 20; ++f) segmentations.at(0, f, 0) = 1;
  for (std::size_t f = 20; f < 39; ++f) segmentations.at(0, f, 1) = 1;
  for (std::size_t f = 0; f < 50; ++f) segmentations.at(1, f, 0) = 1;
  for (std::size_t f = 0; f < 40; ++f) segmentations.at(1, f, 2) = 1;
  for (std::size_t f = 50; f < 80; ++f) segmentations.at(1, f, 1) = 1;
  embeddings.at(1, 1, 2) = kNaN;
  embeddings.at(0, 0, 3) = 7.0f;
  const auto training = select_training_embeddings(segmentations, embeddings);
  ASSERT_EQ(training.rows.rows(), 1);
  EXPECT_EQ(training.chunks, std::vector<std::size_t>{0});
  EXPECT_EQ(training.speakers, std::vector<std::size_t>{0});
  EXPECT_EQ(training.rows(0, 3), 7.0f);
}

TEST(DiarizationClustering, FewerThanTwoTrainingRowsPutsEveryActiveSpeakerOnSpeakerZero) {
  const auto plda = load_plda(testing::fixture_path("plda"));
  ASSERT_TRUE(plda);
  FloatArray3 segmentations(3, 10, 3);
  FloatArray3 embeddings(3, 3, 256, kNaN);
  segmentations.at(0, 2, 0) = 1;
  segmentations.at(0, 3, 1) = 1;
  segmentations.at(2, 5, 2) = 1;
  const auto training = select_training_embeddings(segmentations, embeddings);
  EXPECT_EQ(training.rows.rows(), 0);
  const auto hard = cluster_chunks(training, segmentations, embeddings, *plda, PipelineConfig{});
  HardClusters expected(3, 3);
  expected << 0, 0, -2, -2, -2, -2, -2, -2, 0;
  EXPECT_EQ(hard, expected);
}

TEST(DiarizationClustering, AssignmentEdgeCases) {
  FloatRows centroids(2, 2);
  centroids << 1, 0, 0, 1;
  // Chunk 0: both active speakers without embeddings: nothing finite, all -2.
  // Chunk 1: three active speakers, two centroids: only two are assigned.
  // Chunk 2: speaker 0 close to centroid 1, speaker 1 without an embedding:
  //          the NaN speaker gets the lowest-numbered other centroid.
  // Chunk 3: speaker 2 inactive though it has an embedding.
  FloatArray3 segmentations(4, 2, 3);
  FloatArray3 embeddings(4, 3, 2, kNaN);
  for (std::size_t s = 0; s < 2; ++s) segmentations.at(0, 0, s) = 1;
  for (std::size_t s = 0; s < 3; ++s) segmentations.at(1, 0, s) = 1;
  embeddings.at(1, 0, 0) = 1, embeddings.at(1, 0, 1) = 0.1f;
  embeddings.at(1, 1, 0) = 0.9f, embeddings.at(1, 1, 1) = 0.2f;
  embeddings.at(1, 2, 0) = 0.1f, embeddings.at(1, 2, 1) = 1;
  segmentations.at(2, 0, 0) = segmentations.at(2, 1, 1) = 1;
  embeddings.at(2, 0, 0) = 0, embeddings.at(2, 0, 1) = 1;
  segmentations.at(3, 1, 0) = 1;
  embeddings.at(3, 0, 0) = 0, embeddings.at(3, 0, 1) = 1;
  embeddings.at(3, 2, 0) = 1, embeddings.at(3, 2, 1) = 0;
  const auto hard = assign_chunks(segmentations, embeddings, centroids);
  HardClusters expected(4, 3);
  expected << -2, -2, -2,  //
      0, -2, 1,            //
      1, 0, -2,            //
      1, -2, -2;
  EXPECT_EQ(hard, expected);
}

TEST(DiarizationClustering, KeptSpeakersPassThePriorThreshold) {
  struct Case {
    std::vector<float> priors;
    std::vector<Eigen::Index> kept;
  };
  const std::vector<Case> cases = {
      {{0.6f, 1e-12f, 0.4f}, {0, 2}},
      {{1e-7f, 2e-7f}, {1}},         // 1e-7 itself does not pass
      {{1e-9f, 5e-8f, 5e-8f}, {2}},  // none passes: the last of the largest
      {{1e-9f, 5e-8f, 1e-8f}, {1}},
  };
  for (const auto& c : cases) {
    const Eigen::VectorXf priors =
        Eigen::Map<const Eigen::VectorXf>(c.priors.data(), static_cast<Eigen::Index>(c.priors.size()));
    EXPECT_EQ(select_kept_speakers(priors, 1e-7), c.kept);
  }
}

TEST(DiarizationClustering, IdenticalTrainingRowsMakeOneSpeaker) {
  const auto plda = load_plda(testing::fixture_path("plda"));
  ASSERT_TRUE(plda);
  const auto rows = testing::fixture_rows("plda/train.npy");
  FloatRows same(6, rows.cols());
  for (Eigen::Index i = 0; i < same.rows(); ++i) same.row(i) = rows.row(0);
  const auto centroids = speaker_centroids(same, *plda, PipelineConfig{});
  ASSERT_EQ(centroids.rows(), 1);
  EXPECT_LT((centroids.row(0) - rows.row(0)).cwiseAbs().maxCoeff(), 1e-4f);
}

TEST(DiarizationClustering, LongRecordingsAreSpreadSampledBelowTheCap) {
  const auto all = clustering_row_sample(5, 10);
  EXPECT_EQ(all, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  const auto spread = clustering_row_sample(10, 4);
  EXPECT_EQ(spread, (std::vector<std::size_t>{0, 2, 5, 7}));
  const auto big = clustering_row_sample(32000);
  ASSERT_EQ(big.size(), kMaxClusteringRows);
  for (std::size_t i = 1; i < big.size(); ++i) ASSERT_LT(big[i - 1], big[i]);
  EXPECT_GE(big.back(), 32000u - 8u);
}

}  // namespace
}  // namespace ardvex::diarization
