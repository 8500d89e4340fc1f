// The PLDA model's two decompositions: the answers hold their defining
// equations, only the lower triangles are read, and matrices they cannot
// work with are refused with a message instead of a result of infinities.
#include "clustering/linalg.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ardvex::diarization::linalg {
namespace {

// A matrix of `n` rows from its values, row by row.
DoubleRows rows(Eigen::Index n, std::initializer_list<double> values) {
  DoubleRows m(n, static_cast<Eigen::Index>(values.size()) / n);
  std::copy(values.begin(), values.end(), m.data());
  return m;
}

TEST(DiarizationLinalg, InverseAndItsRefusals) {
  const DoubleRows m = rows(3, {4, 1, 2, 0, 3, 1, 2, 5, 6});
  const auto inverted = inverse(m);
  ASSERT_TRUE(inverted) << inverted.error();
  EXPECT_TRUE((m * *inverted).isApprox(DoubleRows::Identity(3, 3), 1e-12));
  const auto empty = inverse(DoubleRows(0, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0);

  struct Case {
    const char* name;
    DoubleRows matrix;
    const char* error;
  };
  for (const Case& c : {
           Case{"second row twice the first", rows(2, {1, 2, 2, 4}),
                "matrix is singular (zero pivot 2 in LU factorisation)"},
           Case{"zeros", DoubleRows::Zero(3, 3), "matrix is singular (zero pivot 1 in LU factorisation)"},
           Case{"not square", DoubleRows::Ones(2, 3), "cannot invert a 2x3 matrix"},
       }) {
    SCOPED_TRACE(c.name);
    const auto refused = inverse(c.matrix);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(DiarizationLinalg, GeneralisedEigenproblemFromTheLowerTriangles) {
  const DoubleRows b = rows(3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
  const DoubleRows w = rows(3, {4, 1, 1, 1, 3, 0, 1, 0, 2});
  const auto solved = symmetric_definite_eigen(b, w);
  ASSERT_TRUE(solved) << solved.error();
  const Eigen::VectorXd& values = solved->values;
  const DoubleRows& v = solved->vectors;
  ASSERT_EQ(values.size(), 3);
  EXPECT_LE(values[0], values[1]);
  EXPECT_LE(values[1], values[2]);
  EXPECT_TRUE((v.transpose() * w * v).isApprox(DoubleRows::Identity(3, 3), 1e-12));
  EXPECT_TRUE((b * v).isApprox(w * v * values.asDiagonal(), 1e-12));

  // Whatever stands above the diagonals changes nothing.
  DoubleRows b_lower = b;
  DoubleRows w_lower = w;
  b_lower.triangularView<Eigen::StrictlyUpper>().setConstant(99);
  w_lower.triangularView<Eigen::StrictlyUpper>().setConstant(-7);
  const auto lower = symmetric_definite_eigen(b_lower, w_lower);
  ASSERT_TRUE(lower) << lower.error();
  EXPECT_TRUE(lower->values.isApprox(values, 1e-12));
  EXPECT_TRUE(lower->vectors.cwiseAbs().isApprox(v.cwiseAbs(), 1e-12));

  const auto empty = symmetric_definite_eigen(DoubleRows(0, 0), DoubleRows(0, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->values.size(), 0);

  struct Case {
    const char* name;
    DoubleRows b;
    DoubleRows w;
    const char* error;
  };
  for (const Case& c : {
           Case{"metric with a negative direction", b, rows(3, {1, 0, 0, 0, -1, 0, 0, 0, 1}),
                "generalised eigenproblem: the second matrix is not positive definite"},
           Case{"zero metric", b, DoubleRows::Zero(3, 3),
                "generalised eigenproblem: the second matrix is not positive definite"},
           Case{"sizes differ", b, DoubleRows::Identity(2, 2),
                "eigenproblem needs two square matrices of one size, not 3x3 and 2x2"},
       }) {
    SCOPED_TRACE(c.name);
    const auto refused = symmetric_definite_eigen(c.b, c.w);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

}  // namespace
}  // namespace ardvex::diarization::linalg
