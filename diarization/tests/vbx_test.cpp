#include "ardvex/diarization/vbx.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace ardvex::diarization {
namespace {

std::vector<std::int32_t> labels_of(const NpyArray& array) {
  std::vector<std::int32_t> labels;
  for (const auto value : array.values) labels.push_back(static_cast<std::int32_t>(value));
  return labels;
}

TEST(DiarizationVbx, ResponsibilitiesAndPriorsAgreeWithNumpy) {
  const auto features = testing::fixture_rows("vbx/features.npy");
  const auto phi_rows = testing::fixture_rows("vbx/phi.npy");
  const Eigen::VectorXf phi = Eigen::Map<const Eigen::VectorXf>(phi_rows.data(), phi_rows.size());
  const auto labels = labels_of(testing::load_fixture("vbx/labels.npy"));
  const auto result = vbx_cluster(labels, features, phi, VbxParams{});

  const auto q = testing::fixture_rows("vbx/expected_q.npy");
  const auto pi = testing::load_fixture("vbx/expected_pi.npy");
  ASSERT_EQ(result.responsibilities.rows(), q.rows());
  ASSERT_EQ(result.responsibilities.cols(), q.cols());
  // Same double-precision recurrence; outputs are rounded to single.
  EXPECT_LT((result.responsibilities - q).cwiseAbs().maxCoeff(), 1e-5f);
  ASSERT_EQ(static_cast<std::size_t>(result.priors.size()), pi.values.size());
  for (Eigen::Index s = 0; s < result.priors.size(); ++s) {
    EXPECT_NEAR(result.priors[s], pi.values[static_cast<std::size_t>(s)], 1e-6) << s;
  }
  EXPECT_EQ(result.iterations,
            static_cast<std::uint64_t>(testing::load_fixture("vbx/expected_iterations.npy").values[0]));
}

TEST(DiarizationVbx, OneLabelKeepsEveryRowOnOneSpeaker) {
  FloatRows features(5, 3);
  features.setRandom();
  const auto result = vbx_cluster({0, 0, 0, 0, 0}, features, Eigen::VectorXf::Constant(3, 2.0f), VbxParams{});
  ASSERT_EQ(result.responsibilities.cols(), 1);
  EXPECT_TRUE(result.responsibilities.isOnes(1e-6f));
  EXPECT_FLOAT_EQ(result.priors[0], 1.0f);
}

TEST(DiarizationVbx, MaxIterationsBoundsTheLoop) {
  const auto features = testing::fixture_rows("vbx/features.npy");
  const auto phi_rows = testing::fixture_rows("vbx/phi.npy");
  const Eigen::VectorXf phi = Eigen::Map<const Eigen::VectorXf>(phi_rows.data(), phi_rows.size());
  const auto labels = labels_of(testing::load_fixture("vbx/labels.npy"));
  VbxParams params;
  params.max_iters = 2;
  EXPECT_EQ(vbx_cluster(labels, features, phi, params).iterations, 2u);
  params.max_iters = 0;
  const auto untouched = vbx_cluster(labels, features, phi, params);
  EXPECT_EQ(untouched.iterations, 0u);
  EXPECT_FLOAT_EQ(untouched.priors[0], 0.25f);
}

}  // namespace
}  // namespace ardvex::diarization
