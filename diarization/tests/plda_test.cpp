#include "ardvex/diarization/plda.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ardvex/testing/temp_home.hpp"
#include "fixtures.hpp"

namespace ardvex::diarization {
namespace {

using testing::fixture_path;
using testing::fixture_rows;
using testing::load_fixture;

// Eigenvectors are defined up to sign; a sign flip of one PLDA dimension
// flips that feature column in every row.
double column_sign(const FloatRows& expected, const FloatRows& actual, Eigen::Index column) {
  return expected.col(column).cast<double>().dot(actual.col(column).cast<double>()) < 0 ? -1.0 : 1.0;
}

TEST(DiarizationPlda, DiagonalisedModelAndFeaturesAgreeWithNumpy) {
  const auto model = load_plda(fixture_path("plda"));
  ASSERT_TRUE(model) << model.error().context;
  const auto expected_psi = load_fixture("plda/expected_psi.npy");
  ASSERT_EQ(static_cast<std::size_t>(model->psi.size()), expected_psi.values.size());
  for (Eigen::Index i = 0; i < model->psi.size(); ++i) {
    // Eigenvalues agree to double precision relative to their size.
    EXPECT_NEAR(model->psi[i], expected_psi.values[static_cast<std::size_t>(i)],
                1e-9 * expected_psi.values[0])
        << i;
  }
  EXPECT_GE(model->psi[0], model->psi[model->psi.size() - 1]);

  const auto expected_tr = fixture_rows("plda/expected_tr.npy");
  ASSERT_EQ(model->tr.rows(), expected_tr.rows());
  for (Eigen::Index i = 0; i < model->tr.rows(); ++i) {
    const double sign = model->tr.row(i).dot(expected_tr.row(i).cast<double>()) < 0 ? -1.0 : 1.0;
    // expected_tr was stored in double and read back through floats here, so
    // single-precision tolerance relative to the row's size.
    const double scale = expected_tr.row(i).cwiseAbs().maxCoeff();
    EXPECT_LT((sign * model->tr.row(i) - expected_tr.row(i).cast<double>()).cwiseAbs().maxCoeff(),
              1e-6 * scale)
        << i;
  }

  const auto train = fixture_rows("plda/train.npy");
  const auto expected = fixture_rows("plda/expected_features.npy");
  const auto features = plda_features(*model, train);
  ASSERT_EQ(features.rows(), expected.rows());
  ASSERT_EQ(features.cols(), 128);
  for (Eigen::Index d = 0; d < features.cols(); ++d) {
    const double sign = column_sign(expected, features, d);
    const double scale = std::max(1.0f, expected.col(d).cwiseAbs().maxCoeff());
    for (Eigen::Index t = 0; t < features.rows(); ++t) {
      // Both sides round to single precision at the end: allow a few ulps
      // of the column's magnitude.
      EXPECT_NEAR(sign * features(t, d), expected(t, d), 1e-5 * scale) << t << "," << d;
    }
  }
  const auto phi = plda_phi(*model);
  ASSERT_EQ(phi.size(), 128);
  EXPECT_EQ(phi[3], static_cast<float>(model->psi[3]));
}

TEST(DiarizationPlda, SinglePrecisionFilesLoadLikeDoubleOnes) {
  const auto wide = load_plda(fixture_path("plda"));
  const auto narrow = load_plda(fixture_path("plda_f32"));
  ASSERT_TRUE(wide && narrow) << (narrow ? "" : narrow.error().context);
  ASSERT_EQ(narrow->psi.size(), wide->psi.size());
  for (Eigen::Index i = 0; i < wide->psi.size(); ++i) {
    // The inputs differ only by their rounding to single precision.
    EXPECT_NEAR(narrow->psi[i], wide->psi[i], 1e-4 * wide->psi[0]) << i;
  }
}

TEST(DiarizationPlda, ZeroVarianceRefusesTheModel) {
  const auto model = load_plda(fixture_path("plda_zero_psi"));
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind, PldaErrc::ZeroPsi);
  EXPECT_EQ(model.error().context, "plda psi contained zeros");
}

TEST(DiarizationPlda, MissingOrMismatchedFilesAreFileErrors) {
  ardvex::testing::TempDir dir;
  for (const auto* name :
       {"plda_mean1.npy", "plda_mean2.npy", "plda_lda.npy", "plda_mu.npy", "plda_tr.npy"}) {
    std::filesystem::copy_file(fixture_path("plda") / name, dir.path() / name);
  }
  const auto missing = load_plda(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PldaErrc::File);
  EXPECT_NE(missing.error().context.find("plda_psi.npy"), std::string::npos) << missing.error().context;

  // psi one entry short of tr: refused before any product is formed.
  std::filesystem::copy_file(fixture_path("vbx/phi.npy"), dir.path() / "plda_psi.npy");
  const auto short_psi = load_plda(dir.path());
  ASSERT_FALSE(short_psi);
  EXPECT_EQ(short_psi.error().kind, PldaErrc::File);
  EXPECT_NE(short_psi.error().context.find("plda_psi.npy"), std::string::npos) << short_psi.error().context;

  // A matrix where a vector belongs.
  std::filesystem::remove(dir.path() / "plda_psi.npy");
  std::filesystem::copy_file(fixture_path("plda/plda_tr.npy"), dir.path() / "plda_psi.npy");
  const auto matrix_psi = load_plda(dir.path());
  ASSERT_FALSE(matrix_psi);
  EXPECT_NE(matrix_psi.error().context.find("vector"), std::string::npos) << matrix_psi.error().context;
}

TEST(DiarizationPlda, SingularTransformIsALinearAlgebraError) {
  ardvex::testing::TempDir dir;
  for (const auto* name :
       {"plda_mean1.npy", "plda_mean2.npy", "plda_lda.npy", "plda_mu.npy", "plda_psi.npy"}) {
    std::filesystem::copy_file(fixture_path("plda") / name, dir.path() / name);
  }
  // A 128 x 128 transform of zeros, written as a version 1 .npy file.
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (128, 128), }";
  while ((10 + dict.size() + 1) % 64 != 0) dict += ' ';
  dict += '\n';
  std::ofstream out(dir.path() / "plda_tr.npy", std::ios::binary);
  out << "\x93NUMPY\x01" << '\0' << static_cast<char>(dict.size()) << '\0' << dict
      << std::string(128 * 128 * 8, '\0');
  out.close();
  const auto model = load_plda(dir.path());
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind, PldaErrc::LinearAlgebra);
  EXPECT_NE(model.error().context.find("singular"), std::string::npos) << model.error().context;
}

}  // namespace
}  // namespace ardvex::diarization
