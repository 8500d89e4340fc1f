#include "ardvex/diarization/segmentation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ardvex/common/logging.hpp"
#include "ardvex/diarization/models.hpp"
#include "ardvex/onnx/tensor.hpp"
#include "inference/run.hpp"
#include "log_target.hpp"

namespace ardvex::diarization {
namespace fs = std::filesystem;

namespace {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

DiarizationOutcome<OutputView> run_windows(Ort::Session& session, std::span<float> input, std::uint64_t batch,
                                           std::uint64_t window, Ort::Value& holder) {
  auto output = run_first_output(
      session, {InputTensor{"", input, {static_cast<int64_t>(batch), 1, static_cast<int64_t>(window)}}});
  if (!output) return std::unexpected(output.error());
  holder = std::move(*output);
  return view_output(holder);
}

}  // namespace

DiarizationOutcome<SegmentationModel> load_segmentation_model(const fs::path& model, float step_seconds) {
  SegmentationModel seg;
  const int threads = diarization_thread_count(kSegmentationThreadCap);

  const auto single_start = std::chrono::steady_clock::now();
  auto single = open_diarization_session(model, threads);
  if (!single) return std::unexpected(single.error());
  const std::uint64_t single_ms = elapsed_ms(single_start);
  seg.single = std::move(*single);

  std::uint64_t batched_ms = 0;
  if (auto path = batched_model_path(model, kSegmentationBatch)) {
    const auto batched_start = std::chrono::steady_clock::now();
    auto batched = open_optional_session(*path, threads);
    if (!batched) return std::unexpected(batched.error());
    if (*batched) batched_ms = elapsed_ms(batched_start);
    seg.batched = std::move(*batched);
  }
  log::emit(log::Level::Trace, kLogTarget, "Segmentation model init",
            {{"ort_single_ms", std::to_string(single_ms)},
             {"ort_batched_ms", std::to_string(batched_ms)},
             {"total_ms", std::to_string(single_ms + batched_ms)}});

  seg.step = saturating_u64(static_cast<double>(step_seconds * static_cast<float>(kSampleRate)));
  seg.single_input.assign(seg.window, 0.0f);
  seg.batch_input.assign(kSegmentationBatch * seg.window, 0.0f);
  return seg;
}

WindowPlan plan_windows(std::span<const float> audio, std::uint64_t window, std::uint64_t step) {
  WindowPlan plan;
  plan.audio = audio;
  plan.window = window;
  const std::uint64_t length = audio.size();
  std::uint64_t s = 0;
  while (s + window <= length) {
    plan.starts.push_back(s);
    if (step == 0) break;  // a zero step would never leave the loop
    s += step;
  }
  if (step == 0) return plan;
  // Audio of exactly one window needs no tail; shorter audio gets its only
  // window here, padded like any tail.
  if (s < length && length != window) {
    std::vector<float> tail(window, 0.0f);
    std::copy(audio.begin() + static_cast<std::ptrdiff_t>(s), audio.end(), tail.begin());
    plan.tail = std::move(tail);
  }
  return plan;
}

DiarizationOutcome<std::span<const float>> window_samples(const WindowPlan& plan, std::size_t index,
                                                          std::string_view context) {
  if (index < plan.starts.size()) return plan.audio.subspan(plan.starts[index], plan.window);
  if (index == plan.starts.size()) {
    if (!plan.tail)
      return fail(DiarizationErrc::Inference, fmt::format("{}: missing padded window", context));
    return std::span<const float>(*plan.tail);
  }
  return fail(DiarizationErrc::Inference, fmt::format("{}: window index {} exceeded total window count {}",
                                                      context, index, plan.window_count()));
}

DiarizationOutcome<FloatMatrix> segment_window(SegmentationModel& model, std::span<const float> window) {
  std::fill(model.single_input.begin(), model.single_input.end(), 0.0f);
  std::copy_n(window.begin(), std::min<std::size_t>(window.size(), model.window), model.single_input.begin());
  Ort::Value holder{nullptr};
  auto output = run_windows(model.single, model.single_input, 1, model.window, holder);
  if (!output) return std::unexpected(output.error());
  const auto& data = output->data;
  const auto& shape = output->shape;
  if (shape.size() < 3 || shape[1] < 0 || shape[2] < 0) {
    return fail(DiarizationErrc::Inference,
                fmt::format("segmentation output has shape [{}], expected at least three dimensions",
                            fmt::join(shape, ", ")));
  }
  FloatMatrix scores(static_cast<std::size_t>(shape[1]), static_cast<std::size_t>(shape[2]));
  if (data.size() != scores.data.size()) {
    return fail(DiarizationErrc::Inference,
                fmt::format("segmentation window output shape: {} values do not fill {} frames x {} classes",
                            data.size(), scores.rows, scores.cols));
  }
  std::copy(data.begin(), data.end(), scores.data.begin());
  return scores;
}

DiarizationOutcome<std::vector<FloatMatrix>> segment_window_batch(
    SegmentationModel& model, std::span<const std::span<const float>> windows) {
  std::fill(model.batch_input.begin(), model.batch_input.end(), 0.0f);
  for (std::size_t j = 0; j < windows.size() && j < kSegmentationBatch; ++j) {
    std::copy_n(windows[j].begin(), std::min<std::size_t>(windows[j].size(), model.window),
                model.batch_input.begin() + static_cast<std::ptrdiff_t>(j * model.window));
  }
  if (!model.batched) return fail(DiarizationErrc::Inference, "missing primary batched segmentation session");
  Ort::Value holder{nullptr};
  auto output = run_windows(*model.batched, model.batch_input, kSegmentationBatch, model.window, holder);
  if (!output) return std::unexpected(output.error());
  const auto& data = output->data;
  const auto& shape = output->shape;
  if (shape.size() < 3 || shape[0] < 0 || shape[1] < 0 || shape[2] < 0) {
    return fail(DiarizationErrc::Inference,
                fmt::format("segmentation batch output has shape [{}], expected at least three dimensions",
                            fmt::join(shape, ", ")));
  }
  const auto batch = static_cast<std::size_t>(shape[0]);
  const auto frames = static_cast<std::size_t>(shape[1]);
  const auto classes = static_cast<std::size_t>(shape[2]);
  std::vector<FloatMatrix> result;
  result.reserve(batch);
  for (std::size_t b = 0; b < batch; ++b) {
    FloatMatrix scores(frames, classes);
    const std::size_t begin = b * frames * classes;
    if (begin + scores.data.size() > data.size()) {
      return fail(
          DiarizationErrc::Inference,
          fmt::format("segmentation batch output shape: row {} of {} values does not fill {} frames x {} "
                      "classes",
                      b, data.size(), frames, classes));
    }
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(begin), scores.data.size(), scores.data.begin());
    result.push_back(std::move(scores));
  }
  return result;
}

DiarizationOutcome<std::vector<FloatMatrix>> segment_audio(SegmentationModel& model,
                                                           std::span<const float> audio) {
  const WindowPlan plan = plan_windows(audio, kWindowSamples, kStepSamples);
  const std::size_t n = plan.window_count();
  std::vector<FloatMatrix> out;
  out.reserve(n);
  std::size_t p = 0;
  while (p < n) {
    if (n - p < kSegmentationBatch || !model.batched) {
      auto window = window_samples(plan, p, "segmentation run tail window");
      if (!window) return std::unexpected(window.error());
      auto scores = segment_window(model, *window);
      if (!scores) return std::unexpected(scores.error());
      out.push_back(std::move(*scores));
      p += 1;
      continue;
    }
    std::vector<std::span<const float>> group;
    group.reserve(kSegmentationBatch);
    for (std::size_t j = 0; j < kSegmentationBatch; ++j) {
      auto window = window_samples(plan, p + j, "segmentation run batch window");
      if (!window) return std::unexpected(window.error());
      group.push_back(*window);
    }
    auto scores = segment_window_batch(model, group);
    if (!scores) return std::unexpected(scores.error());
    for (auto& m : *scores) out.push_back(std::move(m));
    p += kSegmentationBatch;
  }
  return out;
}

ChunkLayout build_chunk_layout(double step_seconds, std::uint64_t step_samples, std::uint64_t window_samples,
                               std::size_t chunk_count) {
  constexpr double half_frame = kFrameDurationSeconds / 2.0;
  ChunkLayout layout;
  layout.step_seconds = step_seconds;
  layout.step_samples = step_samples;
  layout.window_samples = window_samples;
  layout.chunk_start_frames.reserve(chunk_count);
  for (std::size_t k = 0; k < chunk_count; ++k) {
    // Kept in this order: the two additions are not cancelled on purpose,
    // so the frame indices match the grid's own rounding.
    const double t = static_cast<double>(k) * step_seconds + half_frame - half_frame;
    layout.chunk_start_frames.push_back(saturating_u64(std::round(t / kFrameStepSeconds)));
  }
  if (chunk_count > 0) {
    const double end =
        static_cast<double>(chunk_count - 1) * step_seconds + kWindowSeconds + half_frame - half_frame;
    layout.total_frames = saturating_u64(std::round(end / kFrameStepSeconds)) + 1;
  }
  return layout;
}

std::span<const float> chunk_audio(const ChunkLayout& layout, std::span<const float> audio,
                                   std::size_t chunk) {
  const std::uint64_t start = static_cast<std::uint64_t>(chunk) * layout.step_samples;
  if (start >= audio.size()) return {};
  const std::uint64_t end = std::min<std::uint64_t>(start + layout.window_samples, audio.size());
  return audio.subspan(start, end - start);
}

}  // namespace ardvex::diarization
