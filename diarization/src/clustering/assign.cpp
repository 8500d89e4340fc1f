#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ardvex/common/logging.hpp"
#include "ardvex/diarization/clustering.hpp"

namespace ardvex::diarization {
namespace {

constexpr std::string_view kLogTarget = "ardvex::diarization";
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

Eigen::RowVectorXf unit(Eigen::RowVectorXf v) {
  const float norm = v.norm();
  if (norm > 0.0f) v /= norm;
  return v;
}

// Exhaustive search over one-to-one choices of `needed` pairs. Locals are
// taken in order; leaving one out is tried before giving it a speaker, and
// only a strictly larger sum replaces the best, which fixes the tie order.
class PairSearch {
 public:
  PairSearch(const std::vector<std::size_t>& active, const std::vector<std::vector<float>>& scores,
             std::size_t k, std::size_t needed)
      : active_(active), scores_(scores), used_(k, false), needed_(needed) {}

  std::vector<std::pair<std::size_t, std::size_t>> run() {
    visit(0, 0.0f);
    return best_;
  }

 private:
  void visit(std::size_t position, float sum) {
    const auto missing = needed_ - current_.size();
    if (missing == 0) {
      if (sum > best_sum_) {
        best_sum_ = sum;
        best_ = current_;
      }
      return;
    }
    if (position == active_.size()) return;
    const auto remaining = active_.size() - position;
    if (remaining > missing) visit(position + 1, sum);
    const auto local = active_[position];
    for (std::size_t k = 0; k < used_.size(); ++k) {
      if (used_[k]) continue;
      used_[k] = true;
      current_.emplace_back(local, k);
      visit(position + 1, sum + scores_[local][k]);
      current_.pop_back();
      used_[k] = false;
    }
  }

  const std::vector<std::size_t>& active_;
  const std::vector<std::vector<float>>& scores_;
  std::vector<bool> used_;
  std::size_t needed_;
  std::vector<std::pair<std::size_t, std::size_t>> current_;
  std::vector<std::pair<std::size_t, std::size_t>> best_;
  float best_sum_ = kNegInf;
};

}  // namespace

HardClusters assign_chunks(const FloatArray3& segmentations, const FloatArray3& embeddings,
                           const FloatRows& centroids) {
  const auto chunks = segmentations.dim0;
  const auto locals = segmentations.dim2;
  const auto k_count = static_cast<std::size_t>(centroids.rows());
  HardClusters hard = HardClusters::Constant(static_cast<Eigen::Index>(chunks),
                                             static_cast<Eigen::Index>(locals), kUnassignedSpeaker);
  std::vector<Eigen::RowVectorXf> unit_centroids;
  for (Eigen::Index k = 0; k < centroids.rows(); ++k) unit_centroids.push_back(unit(centroids.row(k)));
  const auto dims = static_cast<Eigen::Index>(embeddings.dim2);
  const bool comparable = dims == centroids.cols();

  std::vector<std::vector<float>> scores(locals, std::vector<float>(k_count));
  for (std::size_t c = 0; c < chunks; ++c) {
    std::vector<std::size_t> active;
    for (std::size_t s = 0; s < locals; ++s) {
      float activity = 0.0f;
      for (std::size_t f = 0; f < segmentations.dim1; ++f) activity += segmentations.at(c, f, s);
      if (activity > 0.0f) active.push_back(s);
    }
    float smallest = std::numeric_limits<float>::infinity();
    bool any_finite = false;
    for (std::size_t s = 0; s < locals; ++s) {
      std::fill(scores[s].begin(), scores[s].end(), kNegInf);
      const bool is_active = std::find(active.begin(), active.end(), s) != active.end();
      if (!is_active || !comparable || c >= embeddings.dim0 || s >= embeddings.dim1) continue;
      const Eigen::Map<const Eigen::RowVectorXf> raw(embeddings.row(c, s).data(), dims);
      if (!raw.allFinite()) continue;
      const Eigen::RowVectorXf embedding = unit(raw);
      for (std::size_t k = 0; k < k_count; ++k) {
        scores[s][k] = embedding.dot(unit_centroids[k]) + 1.0f;
        if (std::isfinite(scores[s][k])) {
          any_finite = true;
          smallest = std::min(smallest, scores[s][k]);
        }
      }
    }
    if (any_finite) {
      for (auto& row : scores) {
        for (auto& score : row) {
          if (!std::isfinite(score)) score = smallest - 1.0f;
        }
      }
    }
    const auto needed = std::min(k_count, active.size());
    const auto chosen = PairSearch(active, scores, k_count, needed).run();
    for (const auto& [local, speaker] : chosen) {
      hard(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(local)) =
          static_cast<std::int32_t>(speaker);
    }
    if (log::enabled(log::Level::Trace, kLogTarget)) {
      log::emit(log::Level::Trace, kLogTarget, "chunk assignment",
                {{"chunk", std::to_string(c)},
                 {"active_local", fmt::format("{}", active)},
                 {"assignments", fmt::format("{}", chosen)}});
      for (std::size_t s = 0; s < locals; ++s) {
        log::emit(log::Level::Trace, kLogTarget, "scores",
                  {{"chunk", std::to_string(c)},
                   {"speaker", std::to_string(s)},
                   {"row", fmt::format("{}", scores[s])}});
      }
    }
  }
  return hard;
}

}  // namespace ardvex::diarization
