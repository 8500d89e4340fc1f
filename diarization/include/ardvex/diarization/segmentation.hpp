// Segmentation: the audio cut into 10-second windows one second apart, each
// run through the segmentation model, which scores 589 frames of about 17 ms
// against the 7 powerset classes. Also the chunk geometry that the later
// stages use to find a window's audio and its place on the frame grid.
// Audio shorter than one window still gets one window, zero-padded, so a
// short recording is segmented rather than reported as silence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/error.hpp"
#include "ardvex/onnx/session.hpp"

namespace ardvex::diarization {

inline constexpr std::uint64_t kSampleRate = 16000;
inline constexpr std::uint64_t kWindowSamples = 160000;
inline constexpr std::uint64_t kStepSamples = 16000;
inline constexpr std::size_t kSegmentationBatch = 32;
inline constexpr double kFrameStepSeconds = 0.016875;
inline constexpr double kFrameDurationSeconds = 0.0619375;
inline constexpr double kWindowSeconds = 10.0;

struct SegmentationModel {
  Ort::Session single{nullptr};
  std::optional<Ort::Session> batched;
  std::vector<float> single_input;  // 1 x 1 x window
  std::vector<float> batch_input;   // 32 x 1 x window
  std::uint64_t window = kWindowSamples;
  std::uint64_t step = kStepSamples;
  std::uint64_t sample_rate = kSampleRate;
  DiarizationExecutionMode mode = DiarizationExecutionMode::Cpu;
};

DiarizationOutcome<SegmentationModel> load_segmentation_model(const std::filesystem::path& model,
                                                              float step_seconds);

struct WindowPlan {
  std::vector<std::uint64_t> starts;       // full windows
  std::optional<std::vector<float>> tail;  // exactly one window, zero-padded
  std::span<const float> audio;
  std::uint64_t window = 0;

  std::size_t window_count() const { return starts.size() + (tail ? 1 : 0); }
};

WindowPlan plan_windows(std::span<const float> audio, std::uint64_t window, std::uint64_t step);
// The samples of window `index`, always one window long.
DiarizationOutcome<std::span<const float>> window_samples(const WindowPlan& plan, std::size_t index,
                                                          std::string_view context);

// One frames x classes matrix per window, in window order.
DiarizationOutcome<std::vector<FloatMatrix>> segment_audio(SegmentationModel& model,
                                                           std::span<const float> audio);
DiarizationOutcome<FloatMatrix> segment_window(SegmentationModel& model, std::span<const float> window);
DiarizationOutcome<std::vector<FloatMatrix>> segment_window_batch(
    SegmentationModel& model, std::span<const std::span<const float>> windows);

struct ChunkLayout {
  std::vector<std::uint64_t> chunk_start_frames;
  double step_seconds = 0.0;
  std::uint64_t step_samples = 0;
  std::uint64_t window_samples = 0;
  std::uint64_t total_frames = 0;
};

ChunkLayout build_chunk_layout(double step_seconds, std::uint64_t step_samples, std::uint64_t window_samples,
                               std::size_t chunk_count);
// The chunk's samples, cut at the end of the audio (not padded); empty past it.
std::span<const float> chunk_audio(const ChunkLayout& layout, std::span<const float> audio,
                                   std::size_t chunk);

}  // namespace ardvex::diarization
