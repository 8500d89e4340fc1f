#include "clustering/linalg.hpp"

#include <fmt/format.h>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>

namespace ardvex::diarization::linalg {

std::expected<DoubleRows, std::string> inverse(const DoubleRows& matrix) {
  if (matrix.rows() != matrix.cols()) {
    return std::unexpected(fmt::format("cannot invert a {}x{} matrix", matrix.rows(), matrix.cols()));
  }
  if (matrix.rows() == 0) return matrix;
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(matrix);
  // The factorisation goes on past an exact zero pivot; the inverse would
  // then be made of infinities, so the first such pivot is the error.
  const Eigen::VectorXd pivots = lu.matrixLU().diagonal();
  for (Eigen::Index i = 0; i < pivots.size(); ++i) {
    if (pivots[i] == 0.0) {
      return std::unexpected(fmt::format("matrix is singular (zero pivot {} in LU factorisation)", i + 1));
    }
  }
  return DoubleRows(lu.inverse());
}

std::expected<GeneralizedEigen, std::string> symmetric_definite_eigen(const DoubleRows& b,
                                                                      const DoubleRows& w) {
  if (b.rows() != b.cols() || w.rows() != w.cols() || b.rows() != w.rows()) {
    return std::unexpected(
        fmt::format("eigenproblem needs two square matrices of one size, not {}x{} and {}x{}", b.rows(),
                    b.cols(), w.rows(), w.cols()));
  }
  GeneralizedEigen result;
  if (b.rows() == 0) {
    result.vectors = b;
    return result;
  }
  const Eigen::MatrixXd metric = w;
  // The solver factorises the metric without reporting failure; check first.
  if (Eigen::LLT<Eigen::MatrixXd>(metric).info() != Eigen::Success) {
    return std::unexpected(
        std::string("generalised eigenproblem: the second matrix is not positive definite"));
  }
  const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(
      Eigen::MatrixXd(b), metric, Eigen::ComputeEigenvectors | Eigen::Ax_lBx);
  if (solver.info() != Eigen::Success) {
    return std::unexpected(std::string("generalised eigenproblem did not converge"));
  }
  result.values = solver.eigenvalues();
  result.vectors = solver.eigenvectors();
  return result;
}

}  // namespace ardvex::diarization::linalg
