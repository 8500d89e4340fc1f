#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {
namespace {

// Runs of equal state as [start, end) pairs.
template <class Visit>
void for_each_run(const std::vector<bool>& on, bool state, Visit visit) {
  std::size_t i = 0;
  while (i < on.size()) {
    if (on[i] != state) {
      ++i;
      continue;
    }
    const auto start = i;
    while (i < on.size() && on[i] == state) ++i;
    visit(start, i);
  }
}

}  // namespace

FloatRows binarize_activations(const FloatRows& activations, const PipelineConfig& config) {
  const auto frames = static_cast<std::size_t>(activations.rows());
  FloatRows result = FloatRows::Zero(activations.rows(), activations.cols());
  for (Eigen::Index column = 0; column < activations.cols(); ++column) {
    std::vector<bool> on(frames, false);
    bool state = false;
    for (std::size_t f = 0; f < frames; ++f) {
      const float value = activations(static_cast<Eigen::Index>(f), column);
      if (!state && value >= config.onset) {
        state = true;
      } else if (state && value < config.offset) {
        state = false;
      }
      on[f] = state;
    }
    if (config.min_duration_on > 0) {
      std::vector<std::pair<std::size_t, std::size_t>> short_runs;
      for_each_run(on, true, [&](std::size_t s, std::size_t e) {
        if (e - s < config.min_duration_on) short_runs.emplace_back(s, e);
      });
      for (const auto& [s, e] : short_runs) std::fill(on.begin() + s, on.begin() + e, false);
    }
    if (config.min_duration_off > 0) {
      std::vector<std::pair<std::size_t, std::size_t>> short_gaps;
      for_each_run(on, false, [&](std::size_t s, std::size_t e) {
        if (s != 0 && e != frames && e - s < config.min_duration_off) short_gaps.emplace_back(s, e);
      });
      for (const auto& [s, e] : short_gaps) std::fill(on.begin() + s, on.begin() + e, true);
    }
    if (config.pad_onset != 0 || config.pad_offset != 0) {
      std::vector<std::pair<std::size_t, std::size_t>> runs;
      for_each_run(on, true, [&](std::size_t s, std::size_t e) { runs.emplace_back(s, e); });
      for (const auto& [s, e] : runs) {
        const auto from = s > config.pad_onset ? s - config.pad_onset : 0;
        const auto to = frames - e > config.pad_offset ? e + config.pad_offset : frames;
        std::fill(on.begin() + static_cast<std::ptrdiff_t>(from),
                  on.begin() + static_cast<std::ptrdiff_t>(to), true);
      }
    }
    for (std::size_t f = 0; f < frames; ++f) {
      if (on[f]) result(static_cast<Eigen::Index>(f), column) = 1.0f;
    }
  }
  return result;
}

}  // namespace ardvex::diarization
