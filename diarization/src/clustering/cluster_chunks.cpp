#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>

#include "ardvex/common/logging.hpp"
#include "ardvex/diarization/ahc.hpp"
#include "ardvex/diarization/clustering.hpp"
#include "ardvex/diarization/vbx.hpp"

namespace ardvex::diarization {
namespace {

constexpr std::string_view kLogTarget = "ardvex::diarization";

bool debug_on() {
  return log::enabled(log::Level::Debug, kLogTarget);
}

// Floats in total order, so that the last of equal maxima is well defined.
std::int32_t total_order_key(float value) {
  std::int32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace

std::vector<Eigen::Index> select_kept_speakers(const Eigen::VectorXf& priors, double threshold) {
  std::vector<Eigen::Index> kept;
  const auto cut = static_cast<float>(threshold);
  for (Eigen::Index s = 0; s < priors.size(); ++s) {
    if (priors[s] > cut) kept.push_back(s);
  }
  if (kept.empty() && priors.size() > 0) {
    Eigen::Index best = 0;
    for (Eigen::Index s = 1; s < priors.size(); ++s) {
      if (total_order_key(priors[s]) >= total_order_key(priors[best])) best = s;
    }
    kept.push_back(best);
  }
  return kept;
}

FloatRows speaker_centroids(const FloatRows& training, const PldaModel& plda, const PipelineConfig& config) {
  const auto labels = ahc_labels(training, config.ahc_threshold);
  if (debug_on()) {
    std::map<std::int32_t, std::size_t> sizes;
    for (const auto label : labels) ++sizes[label];
    log::debug(kLogTarget, "AHC pre-clustering", {{"num_clusters", std::to_string(sizes.size())}});
    for (const auto& [label, count] : sizes) {
      log::debug(kLogTarget, "AHC cluster size",
                 {{"cluster", std::to_string(label)}, {"count", std::to_string(count)}});
    }
  }

  const FloatRows features = plda_features(plda, training);
  const VbxParams params{config.vbx_fa, config.vbx_fb, config.vbx_max_iters, config.vbx_epsilon,
                         config.vbx_init_smoothing};
  const auto vbx = vbx_cluster(labels, features, plda_phi(plda), params);
  if (debug_on()) {
    log::debug(kLogTarget, "VBx speaker priors",
               {{"pi", fmt::format("{}", std::vector<float>(vbx.priors.data(),
                                                            vbx.priors.data() + vbx.priors.size()))}});
  }
  const auto kept = select_kept_speakers(vbx.priors, config.speaker_prior_threshold);
  if (debug_on()) log::debug(kLogTarget, "VBx kept speakers", {{"kept_speakers", fmt::format("{}", kept)}});

  FloatRows centroids = FloatRows::Zero(static_cast<Eigen::Index>(kept.size()), training.cols());
  for (std::size_t q = 0; q < kept.size(); ++q) {
    const auto k = kept[q];
    float weight = 0.0f;
    for (Eigen::Index t = 0; t < training.rows(); ++t) weight += vbx.responsibilities(t, k);
    const float divisor = std::max(weight, 1e-8f);
    auto centroid = centroids.row(static_cast<Eigen::Index>(q));
    for (Eigen::Index t = 0; t < training.rows(); ++t) {
      centroid += (vbx.responsibilities(t, k) / divisor) * training.row(t);
    }
    if (debug_on()) {
      log::debug(kLogTarget, "centroid",
                 {{"cluster", std::to_string(q)}, {"norm", fmt::format("{}", centroid.norm())}});
    }
  }
  return centroids;
}

HardClusters cluster_chunks(const TrainingSet& training, const FloatArray3& segmentations,
                            const FloatArray3& embeddings, const PldaModel& plda,
                            const PipelineConfig& config) {
  const auto chunks = static_cast<Eigen::Index>(segmentations.dim0);
  const auto locals = static_cast<Eigen::Index>(segmentations.dim2);
  HardClusters hard;
  if (training.rows.rows() < 2) {
    hard = HardClusters::Zero(chunks, locals);
  } else {
    if (debug_on()) {
      log::debug(
          kLogTarget, "train_embeddings shape",
          {{"rows", std::to_string(training.rows.rows())}, {"cols", std::to_string(training.rows.cols())}});
    }
    const auto sample = clustering_row_sample(static_cast<std::size_t>(training.rows.rows()));
    FloatRows learnt;
    if (sample.size() == static_cast<std::size_t>(training.rows.rows())) {
      learnt = speaker_centroids(training.rows, plda, config);
    } else {
      log::info(kLogTarget, "training rows spread-sampled for clustering",
                {{"rows", std::to_string(training.rows.rows())}, {"sampled", std::to_string(sample.size())}});
      FloatRows subset(static_cast<Eigen::Index>(sample.size()), training.rows.cols());
      for (std::size_t i = 0; i < sample.size(); ++i) {
        subset.row(static_cast<Eigen::Index>(i)) = training.rows.row(static_cast<Eigen::Index>(sample[i]));
      }
      learnt = speaker_centroids(subset, plda, config);
    }
    hard = assign_chunks(segmentations, embeddings, learnt);
  }

  for (Eigen::Index c = 0; c < chunks; ++c) {
    for (Eigen::Index s = 0; s < locals; ++s) {
      float activity = 0.0f;
      for (std::size_t f = 0; f < segmentations.dim1; ++f) {
        activity += segmentations.at(static_cast<std::size_t>(c), f, static_cast<std::size_t>(s));
      }
      if (!(activity > 0.0f)) hard(c, s) = kUnassignedSpeaker;
    }
  }
  if (debug_on()) {
    log::debug(kLogTarget, "hard_clusters shape",
               {{"rows", std::to_string(hard.rows())}, {"cols", std::to_string(hard.cols())}});
  }
  return hard;
}

}  // namespace ardvex::diarization
