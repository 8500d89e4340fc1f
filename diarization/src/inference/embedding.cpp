#include "ardvex/diarization/embedding.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/logging.hpp"
#include "ardvex/onnx/tensor.hpp"
#include "inference/run.hpp"
#include "log_target.hpp"

namespace ardvex::diarization {

namespace {

constexpr std::size_t kFbankValues = kFbankFrames * kFbankBins;
constexpr const char* kBatchedOutputContext = "primary batched embedding output";

int64_t dim(std::size_t v) {
  return static_cast<int64_t>(v);
}

// A short mask leaves zeros behind it; a long one is cut.
void fill_weights(std::span<float> row, std::span<const float> mask) {
  if (mask.size() != row.size()) std::fill(row.begin(), row.end(), 0.0f);
  std::copy_n(mask.begin(), std::min(mask.size(), row.size()), row.begin());
}

void fill_waveform(std::span<float> row, std::span<const float> samples) {
  const std::size_t n = std::min(row.size(), samples.size());
  std::copy_n(samples.begin(), n, row.begin());
  std::fill(row.begin() + static_cast<std::ptrdiff_t>(n), row.end(), 0.0f);
}

void fill_features(std::span<float> row, const FloatMatrix& features) {
  const std::size_t n = std::min(row.size(), features.data.size());
  std::copy_n(features.data.begin(), n, row.begin());
  std::fill(row.begin() + static_cast<std::ptrdiff_t>(n), row.end(), 0.0f);
}

std::span<float> row_of(std::vector<float>& buffer, std::size_t row, std::size_t width) {
  return {buffer.data() + row * width, width};
}

DiarizationOutcome<std::vector<float>> first_output_vector(Ort::Session& session,
                                                           const std::vector<InputTensor>& inputs) {
  auto value = run_first_output(session, inputs);
  if (!value) return std::unexpected(value.error());
  auto view = view_output(*value);
  if (!view) return std::unexpected(view.error());
  return std::vector<float>(view->data.begin(), view->data.end());
}

DiarizationOutcome<FloatMatrix> first_output_rows(Ort::Session& session,
                                                  const std::vector<InputTensor>& inputs, std::size_t rows,
                                                  std::string_view context) {
  auto value = run_first_output(session, inputs);
  if (!value) return std::unexpected(value.error());
  auto view = view_output(*value);
  if (!view) return std::unexpected(view.error());
  return output_rows(*view, rows, kEmbeddingDim, context);
}

DiarizationOutcome<void> make_batched_output(EmbeddingModel& model) {
  model.batched_output_data.assign(kMaskedBatch * kEmbeddingDim, 0.0f);
  const std::array<int64_t, 2> shape{dim(kMaskedBatch), dim(kEmbeddingDim)};
  auto tensor = onnx::contained(onnx::OnnxErrc::Load, [&] {
    return onnx::borrow_tensor<float>(std::span<float>(model.batched_output_data), shape);
  });
  if (!tensor) {
    return fail(DiarizationErrc::Model, fmt::format("{}: failed to allocate output tensor: {}",
                                                    kBatchedOutputContext, tensor.error().context));
  }
  model.batched_output = std::move(*tensor);
  auto options = onnx::contained(onnx::OnnxErrc::Load, [] { return Ort::RunOptions(); });
  if (!options) {
    return fail(DiarizationErrc::Model, fmt::format("{}: failed to build run options: {}",
                                                    kBatchedOutputContext, options.error().context));
  }
  // Only a hint to the runtime; a runtime that does not know it still runs.
  (void)onnx::contained(onnx::OnnxErrc::Load,
                        [&] { options->AddConfigEntry("disable_synchronize_execution_providers", "1"); });
  model.batched_run_options = std::move(*options);
  return {};
}

}  // namespace

DiarizationOutcome<EmbeddingModel> load_embedding_model(const std::filesystem::path& path,
                                                        DiarizationExecutionMode mode) {
  if (auto cpu = require_cpu_mode(mode); !cpu) return std::unexpected(cpu.error());
  EmbeddingModel model;
  model.model_path = path;
  model.mode = mode;
  auto sessions = load_embedding_sessions(path);
  if (!sessions) return std::unexpected(sessions.error());
  model.sessions = std::move(*sessions);
  model.min_num_samples = read_min_num_samples(path);
  if (model.sessions.primary_batched) {
    if (auto made = make_batched_output(model); !made) return std::unexpected(made.error());
  }
  model.multi_mask_features.assign(kMultiMaskChunks * kFbankValues, 0.0f);
  model.multi_mask_masks.assign(3 * kMultiMaskChunks * kFramesPerWindow, 0.0f);
  model.masked_waveform.assign(model.window, 0.0f);
  model.masked_weights.assign(kFramesPerWindow, 0.0f);
  model.masked_batch_waveforms.assign(kMaskedBatch * model.window, 0.0f);
  model.masked_batch_weights.assign(kMaskedBatch * kFramesPerWindow, 0.0f);
  model.fbank_waveform.assign(model.window, 0.0f);
  model.split_features.assign(3 * kFbankValues, 0.0f);
  model.split_weights.assign(3 * kFramesPerWindow, 0.0f);
  model.split_batch_features.assign(kSplitBatch * kFbankValues, 0.0f);
  model.split_batch_weights.assign(kSplitBatch * kFramesPerWindow, 0.0f);
  return model;
}

std::string_view embedding_path_name(EmbeddingPath path) {
  switch (path) {
    case EmbeddingPath::Masked:
      return "Masked";
    case EmbeddingPath::Split:
      return "Split";
    case EmbeddingPath::MultiMask:
      return "MultiMask";
  }
  return "Masked";
}

EmbeddingPath select_embedding_path(const EmbeddingModel& model) {
  const auto& s = model.sessions;
  EmbeddingPath path = EmbeddingPath::Masked;
  if (s.multi_mask_tail) {
    path = EmbeddingPath::MultiMask;
  } else if (s.split_fbank && s.split_tail && s.split_tail_batched) {
    path = EmbeddingPath::Split;
  }
  log::debug(kLogTarget, "Embedding path selected", {{"path", std::string(embedding_path_name(path))}});
  return path;
}

std::span<const float> choose_embedding_mask(std::span<const float> mask,
                                             std::optional<std::span<const float>> clean_mask,
                                             std::uint64_t chunk_samples, std::uint64_t min_num_samples) {
  if (!clean_mask || clean_mask->size() != mask.size() || chunk_samples == 0) return mask;
  const std::uint64_t frames = mask.size();
  const std::uint64_t min_frames = (frames * min_num_samples + chunk_samples - 1) / chunk_samples;
  float sum = 0.0f;
  for (float v : *clean_mask) sum += v;
  return sum > static_cast<float>(min_frames) ? *clean_mask : mask;
}

DiarizationOutcome<std::vector<float>> embed_window_masked(EmbeddingModel& model,
                                                           std::span<const float> samples,
                                                           std::span<const float> mask,
                                                           std::optional<std::span<const float>> clean_mask) {
  const auto weights = choose_embedding_mask(mask, clean_mask, samples.size(), model.min_num_samples);
  fill_waveform(model.masked_waveform, samples);
  fill_weights(model.masked_weights, weights);
  return first_output_vector(model.sessions.primary,
                             {InputTensor{"waveform", model.masked_waveform, {1, 1, dim(model.window)}},
                              InputTensor{"weights", model.masked_weights, {1, dim(kFramesPerWindow)}}});
}

DiarizationOutcome<FloatMatrix> embed_masked_batch(EmbeddingModel& model, std::span<const MaskItem> items) {
  FloatMatrix result(items.size(), kEmbeddingDim);
  if (items.size() != kMaskedBatch || !model.sessions.primary_batched) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::optional<std::span<const float>> clean;
      if (items[i].clean_mask) clean = std::span<const float>(*items[i].clean_mask);
      auto embedding = embed_window_masked(model, items[i].samples, items[i].mask, clean);
      if (!embedding) return std::unexpected(embedding.error());
      std::copy_n(embedding->begin(), std::min(embedding->size(), kEmbeddingDim), result.row(i).begin());
    }
    return result;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::optional<std::span<const float>> clean;
    if (items[i].clean_mask) clean = std::span<const float>(*items[i].clean_mask);
    const auto weights =
        choose_embedding_mask(items[i].mask, clean, items[i].samples.size(), model.min_num_samples);
    fill_waveform(row_of(model.masked_batch_waveforms, i, model.window), items[i].samples);
    fill_weights(row_of(model.masked_batch_weights, i, kFramesPerWindow), weights);
  }
  const std::vector<InputTensor> inputs{
      InputTensor{"waveform", model.masked_batch_waveforms, {dim(kMaskedBatch), 1, dim(model.window)}},
      InputTensor{"weights", model.masked_batch_weights, {dim(kMaskedBatch), dim(kFramesPerWindow)}}};
  if (model.batched_output && model.batched_run_options) {
    auto ran = run_into_output(*model.sessions.primary_batched, inputs, model.batched_output,
                               *model.batched_run_options);
    if (!ran) return std::unexpected(ran.error());
    std::copy_n(model.batched_output_data.begin(), kMaskedBatch * kEmbeddingDim, result.data.begin());
    return result;
  }
  return first_output_rows(*model.sessions.primary_batched, inputs, kMaskedBatch, "batched embedding output");
}

DiarizationOutcome<FloatMatrix> compute_window_fbank(EmbeddingModel& model, std::span<const float> samples) {
  fill_waveform(model.fbank_waveform, samples);
  if (!model.sessions.split_fbank) return fail(DiarizationErrc::Inference, "missing split fbank session");
  auto value = run_first_output(*model.sessions.split_fbank,
                                {InputTensor{"waveform", model.fbank_waveform, {1, 1, dim(model.window)}}});
  if (!value) return std::unexpected(value.error());
  auto view = view_output(*value);
  if (!view) return std::unexpected(view.error());
  return output_matrix(*view, 1, 2, "chunk fbank output");
}

DiarizationOutcome<FloatMatrix> embed_chunk_speakers(EmbeddingModel& model, std::span<const float> samples,
                                                     const FloatMatrix& masks,
                                                     const FloatMatrix& clean_masks) {
  const std::size_t speakers = masks.rows;
  const auto clean_row = [&](std::size_t i) -> std::optional<std::span<const float>> {
    if (i < clean_masks.rows) return clean_masks.row(i);
    return std::nullopt;
  };
  FloatMatrix result(speakers, kEmbeddingDim);
  auto& s = model.sessions;
  if (!s.split_fbank || !s.split_tail) {
    for (std::size_t i = 0; i < speakers; ++i) {
      auto embedding = embed_window_masked(model, samples, masks.row(i), clean_row(i));
      if (!embedding) return std::unexpected(embedding.error());
      std::copy_n(embedding->begin(), std::min(embedding->size(), kEmbeddingDim), result.row(i).begin());
    }
    return result;
  }
  auto features = compute_window_fbank(model, samples);
  if (!features) return std::unexpected(features.error());

  if (speakers == 3 && s.split_tail_three) {
    for (std::size_t i = 0; i < 3; ++i) {
      fill_features(row_of(model.split_features, i, kFbankValues), *features);
      fill_weights(row_of(model.split_weights, i, kFramesPerWindow),
                   choose_embedding_mask(masks.row(i), clean_row(i), samples.size(), model.min_num_samples));
    }
    return first_output_rows(
        *s.split_tail_three,
        {InputTensor{"fbank", model.split_features, {3, dim(kFbankFrames), dim(kFbankBins)}},
         InputTensor{"weights", model.split_weights, {3, dim(kFramesPerWindow)}}},
        3, "tail batch output");
  }
  for (std::size_t i = 0; i < speakers; ++i) {
    fill_features(row_of(model.split_features, 0, kFbankValues), *features);
    fill_weights(row_of(model.split_weights, 0, kFramesPerWindow),
                 choose_embedding_mask(masks.row(i), clean_row(i), samples.size(), model.min_num_samples));
    auto embedding = first_output_vector(
        *s.split_tail,
        {InputTensor{
             "fbank", row_of(model.split_features, 0, kFbankValues), {1, dim(kFbankFrames), dim(kFbankBins)}},
         InputTensor{
             "weights", row_of(model.split_weights, 0, kFramesPerWindow), {1, dim(kFramesPerWindow)}}});
    if (!embedding) return std::unexpected(embedding.error());
    std::copy_n(embedding->begin(), std::min(embedding->size(), kEmbeddingDim), result.row(i).begin());
  }
  return result;
}

DiarizationOutcome<FloatMatrix> embed_split_batch(EmbeddingModel& model, std::span<const SplitItem> items) {
  const std::size_t k = std::min(items.size(), kSplitBatch);
  for (std::size_t i = 0; i < k; ++i) {
    auto row = row_of(model.split_batch_features, i, kFbankValues);
    if (i > 0 && items[i].features == items[i - 1].features) {
      // Same chunk as the item before: its features are already in place.
      auto previous = row_of(model.split_batch_features, i - 1, kFbankValues);
      std::copy(previous.begin(), previous.end(), row.begin());
    } else if (items[i].features != nullptr) {
      fill_features(row, *items[i].features);
    } else {
      std::fill(row.begin(), row.end(), 0.0f);
    }
    fill_weights(row_of(model.split_batch_weights, i, kFramesPerWindow), items[i].mask);
  }
  std::fill(model.split_batch_weights.begin() + static_cast<std::ptrdiff_t>(k * kFramesPerWindow),
            model.split_batch_weights.end(), 0.0f);
  if (!model.sessions.split_tail_batched) {
    return fail(DiarizationErrc::Inference, "missing primary tail batched session");
  }
  auto all = first_output_rows(
      *model.sessions.split_tail_batched,
      {InputTensor{
           "fbank", model.split_batch_features, {dim(kSplitBatch), dim(kFbankFrames), dim(kFbankBins)}},
       InputTensor{"weights", model.split_batch_weights, {dim(kSplitBatch), dim(kFramesPerWindow)}}},
      kSplitBatch, "primary tail batched output");
  if (!all) return std::unexpected(all.error());
  all->rows = k;
  all->data.resize(k * kEmbeddingDim);
  return std::move(*all);
}

DiarizationOutcome<FloatMatrix> embed_multi_mask_batch(EmbeddingModel& model,
                                                       std::span<const FloatMatrix* const> features,
                                                       std::span<const std::span<const float>> masks) {
  const std::size_t chunks = std::min(features.size(), kMultiMaskChunks);
  const std::size_t mask_count = std::min(masks.size(), 3 * kMultiMaskChunks);
  for (std::size_t c = 0; c < chunks; ++c) {
    fill_features(row_of(model.multi_mask_features, c, kFbankValues), *features[c]);
  }
  for (std::size_t j = 0; j < mask_count; ++j) {
    fill_weights(row_of(model.multi_mask_masks, j, kFramesPerWindow), masks[j]);
  }
  std::fill(model.multi_mask_features.begin() + static_cast<std::ptrdiff_t>(chunks * kFbankValues),
            model.multi_mask_features.end(), 0.0f);
  std::fill(model.multi_mask_masks.begin() + static_cast<std::ptrdiff_t>(mask_count * kFramesPerWindow),
            model.multi_mask_masks.end(), 0.0f);

  auto& s = model.sessions;
  if (chunks == kMultiMaskChunks && s.multi_mask_batched) {
    auto all = first_output_rows(
        *s.multi_mask_batched,
        {InputTensor{
             "fbank", model.multi_mask_features, {dim(kMultiMaskChunks), dim(kFbankFrames), dim(kFbankBins)}},
         InputTensor{"masks", model.multi_mask_masks, {dim(3 * kMultiMaskChunks), dim(kFramesPerWindow)}}},
        3 * kMultiMaskChunks, "multi-mask batched output");
    if (!all) return std::unexpected(all.error());
    all->rows = mask_count;
    all->data.resize(mask_count * kEmbeddingDim);
    return std::move(*all);
  }
  FloatMatrix result(mask_count, kEmbeddingDim);
  for (std::size_t c = 0; c < chunks; ++c) {
    if (!s.multi_mask_tail) return fail(DiarizationErrc::Inference, "missing multi-mask session");
    auto three = first_output_rows(
        *s.multi_mask_tail,
        {InputTensor{"fbank",
                     row_of(model.multi_mask_features, c, kFbankValues),
                     {1, dim(kFbankFrames), dim(kFbankBins)}},
         InputTensor{"masks",
                     {model.multi_mask_masks.data() + 3 * c * kFramesPerWindow, 3 * kFramesPerWindow},
                     {3, dim(kFramesPerWindow)}}},
        3, "multi-mask output");
    if (!three) return std::unexpected(three.error());
    for (std::size_t r = 0; r < 3 && 3 * c + r < mask_count; ++r) {
      std::copy(three->row(r).begin(), three->row(r).end(), result.row(3 * c + r).begin());
    }
  }
  return result;
}

}  // namespace ardvex::diarization
