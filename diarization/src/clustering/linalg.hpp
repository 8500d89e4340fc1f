// The two decompositions the PLDA model needs: a general inverse by LU
// factorisation and the generalised symmetric-definite
// eigenproblem B v = lambda W v (eigenvalues ascending, V^T W V = I).
#pragma once

#include <Eigen/Core>
#include <expected>
#include <string>

#include "ardvex/diarization/matrices.hpp"

namespace ardvex::diarization::linalg {

std::expected<DoubleRows, std::string> inverse(const DoubleRows& matrix);

struct GeneralizedEigen {
  Eigen::VectorXd values;  // ascending
  DoubleRows vectors;      // column i belongs to values[i]
};

// Reads only the lower triangles of `b` and `w`.
std::expected<GeneralizedEigen, std::string> symmetric_definite_eigen(const DoubleRows& b,
                                                                      const DoubleRows& w);

}  // namespace ardvex::diarization::linalg
