// Dense arrays shared by the clustering and reconstruction stages: chunk
// arrays (chunks x frames x speakers, chunks x speakers x dims) kept flat in
// row-major order, and row-major Eigen matrices for everything two-dimensional.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ardvex::diarization {

using FloatRows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using DoubleRows = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// chunks x local speakers; k >= 0 names global speaker k, -2 marks none.
using HardClusters = Eigen::Matrix<std::int32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

inline constexpr std::int32_t kUnassignedSpeaker = -2;

// A three-dimensional single-precision array; `values` always holds
// d0 * d1 * d2 entries.
struct Array3f {
  std::size_t d0 = 0;
  std::size_t d1 = 0;
  std::size_t d2 = 0;
  std::vector<float> values;

  Array3f() = default;
  Array3f(std::size_t n0, std::size_t n1, std::size_t n2, float fill = 0.0f)
      : d0(n0), d1(n1), d2(n2), values(n0 * n1 * n2, fill) {}

  float& operator()(std::size_t i, std::size_t j, std::size_t k) { return values[(i * d1 + j) * d2 + k]; }
  float operator()(std::size_t i, std::size_t j, std::size_t k) const {
    return values[(i * d1 + j) * d2 + k];
  }
  // The d2 contiguous values at (i, j).
  const float* row(std::size_t i, std::size_t j) const { return values.data() + (i * d1 + j) * d2; }
};

}  // namespace ardvex::diarization
