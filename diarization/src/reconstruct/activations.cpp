#include <algorithm>
#include <cmath>
#include <cstring>

#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {
namespace {

struct Candidate {
  Eigen::Index column;
  float value;
};

std::int32_t total_order_key(float value) {
  std::int32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

// Above this many candidates a stable merge sort replaces insertion sort.
constexpr std::size_t kInsertionSortLimit = 20;

}  // namespace

FloatRows reconstruct_activations(const FloatArray3& segmentations,
                                  std::span<const std::uint64_t> chunk_start_frames,
                                  std::uint64_t total_frames, const HardClusters& hard_clusters,
                                  std::span<const std::uint64_t> speaker_count,
                                  const PipelineConfig& config) {
  std::int32_t largest = -1;
  for (Eigen::Index i = 0; i < hard_clusters.size(); ++i)
    largest = std::max(largest, hard_clusters.data()[i]);
  const Eigen::Index clusters = largest + 1;
  std::uint64_t most_speakers = 0;
  for (const auto count : speaker_count) most_speakers = std::max(most_speakers, count);
  // The largest count always gets columns, even when clustering named fewer.
  const Eigen::Index columns = std::max<Eigen::Index>(clusters, static_cast<Eigen::Index>(most_speakers));
  const auto frames = static_cast<Eigen::Index>(total_frames);

  FloatRows summed = FloatRows::Zero(frames, columns);
  const auto chunks = std::min<std::size_t>(
      {segmentations.dim0, chunk_start_frames.size(), static_cast<std::size_t>(hard_clusters.rows())});
  const auto locals =
      std::min<std::size_t>(segmentations.dim2, static_cast<std::size_t>(hard_clusters.cols()));
  for (std::size_t m = 0; m < chunks; ++m) {
    const auto first = chunk_start_frames[m];
    for (Eigen::Index k = 0; k < clusters; ++k) {
      std::vector<std::size_t> members;
      for (std::size_t s = 0; s < locals; ++s) {
        if (hard_clusters(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(s)) == k)
          members.push_back(s);
      }
      if (members.empty()) continue;
      for (std::size_t j = 0; j < segmentations.dim1; ++j) {
        if (first >= total_frames || j >= total_frames - first) break;
        float best = 0.0f;
        for (const auto s : members) {
          const float value = segmentations.at(m, j, s);
          if (value > best) best = value;  // NaN is passed over
        }
        summed(static_cast<Eigen::Index>(first + j), k) += best;
      }
    }
  }

  FloatRows selected = FloatRows::Zero(frames, columns);
  std::vector<bool> previous(static_cast<std::size_t>(columns), false);
  std::vector<bool> current(static_cast<std::size_t>(columns), false);
  std::vector<Candidate> candidates;
  const bool sticky = config.reconstruct_method == ReconstructMethod::sticky_top_k;
  const float margin = config.sticky_margin;
  auto before = [&](const Candidate& a, const Candidate& b) {
    if (sticky && std::fabs(a.value - b.value) < margin) {
      return previous[static_cast<std::size_t>(a.column)] && !previous[static_cast<std::size_t>(b.column)];
    }
    return total_order_key(a.value) > total_order_key(b.value);
  };
  for (Eigen::Index t = 0; t < frames; ++t) {
    const auto wanted =
        static_cast<std::size_t>(t) < speaker_count.size() ? speaker_count[static_cast<std::size_t>(t)] : 0;
    std::fill(current.begin(), current.end(), false);
    if (wanted < static_cast<std::uint64_t>(columns)) {
      candidates.clear();
      for (Eigen::Index k = 0; k < columns; ++k) candidates.push_back({k, summed(t, k)});
      if (candidates.size() <= kInsertionSortLimit) {
        for (std::size_t i = 1; i < candidates.size(); ++i) {
          for (std::size_t j = i; j > 0 && before(candidates[j], candidates[j - 1]); --j) {
            std::swap(candidates[j], candidates[j - 1]);
          }
        }
      } else {
        std::stable_sort(candidates.begin(), candidates.end(), before);
      }
      for (std::size_t i = 0; i < wanted; ++i) current[static_cast<std::size_t>(candidates[i].column)] = true;
    } else {
      std::fill(current.begin(), current.end(), true);
    }
    for (Eigen::Index k = 0; k < columns; ++k) {
      if (current[static_cast<std::size_t>(k)]) selected(t, k) = 1.0f;
    }
    std::swap(previous, current);
  }
  return selected;
}

}  // namespace ardvex::diarization
