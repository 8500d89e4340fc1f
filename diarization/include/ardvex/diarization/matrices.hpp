// Row-major Eigen matrices of the clustering and reconstruction stages.
#pragma once

#include <Eigen/Core>
#include <cstdint>

namespace ardvex::diarization {

using FloatRows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using DoubleRows = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// chunks x local speakers; k >= 0 names global speaker k, -2 marks none.
using HardClusters = Eigen::Matrix<std::int32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

inline constexpr std::int32_t kUnassignedSpeaker = -2;

}  // namespace ardvex::diarization
