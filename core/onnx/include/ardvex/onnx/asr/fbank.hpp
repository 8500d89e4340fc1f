// Log mel filter-bank features of 16 kHz speech: 25 ms frames every 10 ms,
// a 512-point FFT and 80 mel filters from 20 Hz to 8 kHz, computed entirely
// in 32-bit floats with no dithering. The window, the sparse filters and the
// FFT plan are prepared once and only read afterwards, so one computer may
// serve any number of utterances.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace ardvex::onnx::asr {

inline constexpr std::size_t kFbankDim = 80;
inline constexpr std::size_t kFrameLength = 400;
inline constexpr std::size_t kFrameShift = 160;
inline constexpr std::size_t kFftSize = 512;

// One mel filter: its first FFT bin with a non-zero weight and the weights
// of the consecutive bins from there.
struct MelFilter {
  std::size_t first_bin = 0;
  std::vector<float> weights;
};

// Frame-major, frames × kFbankDim values.
struct Features {
  std::vector<float> values;
  std::size_t frames = 0;
};

// Frames that `samples` samples give: none below one whole window.
std::size_t fbank_frame_count(std::size_t samples);

class FbankComputer {
 public:
  FbankComputer();
  ~FbankComputer();
  FbankComputer(FbankComputer&&) noexcept;
  FbankComputer& operator=(FbankComputer&&) noexcept;
  FbankComputer(const FbankComputer&) = delete;
  FbankComputer& operator=(const FbankComputer&) = delete;

  // Samples in the 16-bit integer range; samples after the last whole window
  // are not used.
  Features compute(std::span<const float> samples) const;

  const std::vector<MelFilter>& filters() const { return filters_; }
  const std::vector<float>& window() const { return window_; }

 private:
  struct Plan;
  std::vector<float> window_;
  std::vector<MelFilter> filters_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace ardvex::onnx::asr
