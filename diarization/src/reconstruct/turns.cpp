#include <algorithm>
#include <cstring>

#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {
namespace {

std::int64_t total_order_key(double value) {
  std::int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? bits ^ 0x7fffffffffffffff : bits;
}

}  // namespace

std::string speaker_label(std::size_t column) {
  std::string digits = std::to_string(column);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return "SPEAKER_" + digits;
}

std::vector<DiarizationSegment> activations_to_turns(const FloatRows& activations, double frame_step,
                                                     double frame_duration) {
  std::vector<DiarizationSegment> turns;
  const auto frames = activations.rows();
  if (frames == 0) return turns;
  auto centre = [&](Eigen::Index e) { return static_cast<double>(e) * frame_step + frame_duration / 2.0; };
  for (Eigen::Index column = 0; column < activations.cols(); ++column) {
    const auto label = speaker_label(static_cast<std::size_t>(column));
    bool on = activations(0, column) > 0.5f;
    double start = centre(0);
    for (Eigen::Index e = 1; e < frames; ++e) {
      const float value = activations(e, column);
      if (on && value < 0.5f) {
        turns.push_back({label, start, centre(e)});
        on = false;
      } else if (!on && value > 0.5f) {
        on = true;
        start = centre(e);
      }
    }
    if (on) turns.push_back({label, start, centre(frames - 1)});
  }
  std::stable_sort(turns.begin(), turns.end(), [](const DiarizationSegment& a, const DiarizationSegment& b) {
    return total_order_key(a.start) < total_order_key(b.start);
  });
  return turns;
}

std::vector<DiarizationSegment> merge_turns(std::vector<DiarizationSegment> turns, double merge_gap) {
  std::vector<DiarizationSegment> merged;
  for (auto& turn : turns) {
    if (!merged.empty() && merged.back().speaker == turn.speaker &&
        merge_gap > turn.start - merged.back().end) {
      merged.back().end = turn.end;
    } else {
      merged.push_back(std::move(turn));
    }
  }
  return merged;
}

}  // namespace ardvex::diarization
