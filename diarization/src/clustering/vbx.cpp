#include "ardvex/diarization/vbx.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ardvex::diarization {

VbxResult vbx_cluster(const std::vector<std::int32_t>& labels, const FloatRows& features,
                      const Eigen::VectorXf& phi, const VbxParams& params) {
  const auto t_rows = features.rows();
  const auto d_cols = features.cols();
  std::int32_t largest = -1;
  for (const auto label : labels) largest = std::max(largest, label);
  const Eigen::Index s_count = largest < 0 ? 1 : largest + 1;

  // Start: one-hot labels, sharpened into a softmax in single precision.
  FloatRows start = FloatRows::Zero(t_rows, s_count);
  for (Eigen::Index t = 0; t < t_rows && static_cast<std::size_t>(t) < labels.size(); ++t) {
    if (labels[static_cast<std::size_t>(t)] >= 0) start(t, labels[static_cast<std::size_t>(t)]) = 1.0f;
  }
  if (params.init_smoothing >= 0.0) {
    const auto sigma = static_cast<float>(params.init_smoothing);
    for (Eigen::Index t = 0; t < t_rows; ++t) {
      auto row = start.row(t);
      row *= sigma;
      const float top = row.maxCoeff();
      row = (row.array() - top).exp().matrix();
      row /= row.sum();
    }
  }

  DoubleRows q = start.cast<double>();
  const DoubleRows x = features.cast<double>();
  const Eigen::VectorXd phi_d = phi.cast<double>();
  Eigen::VectorXd pi = Eigen::VectorXd::Constant(s_count, 1.0 / static_cast<double>(s_count));
  const double log_2pi = std::log(2.0 * std::numbers::pi);
  Eigen::VectorXd g(t_rows);
  for (Eigen::Index t = 0; t < t_rows; ++t) {
    g[t] = -0.5 * (x.row(t).squaredNorm() + static_cast<double>(d_cols) * log_2pi);
  }
  const Eigen::RowVectorXd v = phi_d.cwiseSqrt().transpose();
  const DoubleRows rho = x.array().rowwise() * v.array();
  const double ratio = params.fa / params.fb;

  double previous_elbo = 0.0;
  std::uint64_t iteration = 0;
  DoubleRows log_p(t_rows, s_count);
  Eigen::VectorXd lse(t_rows);
  for (; iteration < params.max_iters; ++iteration) {
    const Eigen::VectorXd n_s = q.colwise().sum().transpose();
    DoubleRows inv_l(s_count, d_cols);
    for (Eigen::Index s = 0; s < s_count; ++s) {
      inv_l.row(s) = (1.0 / (n_s[s] * ratio * phi_d.array() + 1.0)).transpose();
    }
    const DoubleRows alpha = (inv_l.array() * (ratio * (q.transpose() * rho)).array()).matrix();
    // Per-speaker constant: -0.5 * sum_d (invL + alpha^2) * Phi.
    const Eigen::VectorXd speaker_term = -0.5 * ((inv_l.array() + alpha.array().square()).matrix() * phi_d);
    log_p.noalias() = rho * alpha.transpose();
    for (Eigen::Index t = 0; t < t_rows; ++t) {
      log_p.row(t) = params.fa * (log_p.row(t) + speaker_term.transpose()).array() + params.fa * g[t];
    }
    const Eigen::RowVectorXd log_pi = (pi.array() + 1e-8).log().matrix().transpose();
    for (Eigen::Index t = 0; t < t_rows; ++t) {
      auto row = log_p.row(t);
      row += log_pi;
      const double top = row.maxCoeff();
      lse[t] = std::isinf(top) ? top : top + std::log((row.array() - top).exp().sum());
      q.row(t) = (row.array() - lse[t]).exp().matrix();
    }
    const Eigen::VectorXd mass = q.colwise().sum().transpose();
    pi = mass / mass.sum();
    const double elbo =
        lse.sum() +
        params.fb * 0.5 * (inv_l.array().log() - inv_l.array() - alpha.array().square() + 1.0).sum();
    if (iteration > 0 && elbo - previous_elbo < params.epsilon) {
      ++iteration;
      break;
    }
    previous_elbo = elbo;
  }

  VbxResult result;
  result.responsibilities = q.cast<float>();
  result.priors = pi.cast<float>();
  result.iterations = iteration;
  return result;
}

}  // namespace ardvex::diarization
