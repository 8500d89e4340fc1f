// VBx: variational Bayes clustering of PLDA features as a Bayesian mixture of
// speakers, started from hard labels. Runs in double precision and hands its
// responsibilities and priors back in single precision.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "ardvex/diarization/matrices.hpp"

namespace ardvex::diarization {

struct VbxParams {
  double fa = 0.07;
  double fb = 0.8;
  std::uint64_t max_iters = 20;
  double epsilon = 0.0001;
  double init_smoothing = 7.0;  // negative: start from the hard labels as they are
};

struct VbxResult {
  FloatRows responsibilities;  // rows x speakers
  Eigen::VectorXf priors;      // speakers
  std::uint64_t iterations = 0;
};

// `labels` has one entry per feature row, each in 0..S-1 with S = 1 + the
// largest label; `phi` one variance per feature column.
VbxResult vbx_cluster(const std::vector<std::int32_t>& labels, const FloatRows& features,
                      const Eigen::VectorXf& phi, const VbxParams& params);

}  // namespace ardvex::diarization
