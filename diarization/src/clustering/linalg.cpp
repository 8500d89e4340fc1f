#include "clustering/linalg.hpp"

#include <fmt/format.h>
#include <lapacke.h>

#include <vector>

namespace ardvex::diarization::linalg {

std::expected<DoubleRows, std::string> inverse(const DoubleRows& matrix) {
  if (matrix.rows() != matrix.cols()) {
    return std::unexpected(fmt::format("cannot invert a {}x{} matrix", matrix.rows(), matrix.cols()));
  }
  const auto n = static_cast<lapack_int>(matrix.rows());
  DoubleRows work = matrix;
  if (n == 0) return work;
  std::vector<lapack_int> pivots(static_cast<std::size_t>(n));
  lapack_int info = LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, work.data(), n, pivots.data());
  if (info > 0)
    return std::unexpected(fmt::format("matrix is singular (zero pivot {} in LU factorisation)", info));
  if (info < 0) return std::unexpected(fmt::format("LU factorisation rejected argument {}", -info));
  info = LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, work.data(), n, pivots.data());
  if (info > 0) return std::unexpected(fmt::format("matrix is singular (zero pivot {} in inversion)", info));
  if (info < 0) return std::unexpected(fmt::format("inversion rejected argument {}", -info));
  return work;
}

std::expected<GeneralizedEigen, std::string> symmetric_definite_eigen(const DoubleRows& b,
                                                                      const DoubleRows& w) {
  if (b.rows() != b.cols() || w.rows() != w.cols() || b.rows() != w.rows()) {
    return std::unexpected(
        fmt::format("eigenproblem needs two square matrices of one size, not {}x{} and {}x{}", b.rows(),
                    b.cols(), w.rows(), w.cols()));
  }
  const auto n = static_cast<lapack_int>(b.rows());
  GeneralizedEigen result;
  result.vectors = b;
  DoubleRows metric = w;
  result.values.resize(n);
  if (n == 0) return result;
  const lapack_int info = LAPACKE_dsygv(LAPACK_ROW_MAJOR, 1, 'V', 'L', n, result.vectors.data(), n,
                                        metric.data(), n, result.values.data());
  if (info > n) {
    return std::unexpected(fmt::format(
        "generalised eigenproblem: the second matrix is not positive definite (minor {})", info - n));
  }
  if (info > 0) return std::unexpected(fmt::format("generalised eigenproblem did not converge ({})", info));
  if (info < 0) return std::unexpected(fmt::format("generalised eigenproblem rejected argument {}", -info));
  return result;
}

}  // namespace ardvex::diarization::linalg
