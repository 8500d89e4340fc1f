// Speaker embeddings: one 256-dimensional vector per local speaker of a
// chunk, from the chunk's audio and the speaker's frame weights (mask). Three
// arrangements, chosen from the installed files: Masked (the primary model
// on waveform and weights), Split (features once per chunk, then a tail per
// speaker) and MultiMask (features, then all three masks of a chunk at
// once). The model's working buffers are allocated once and every operation
// clears or overwrites what its run reads, so no result depends on an
// earlier call. One caller at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/error.hpp"
#include "ardvex/diarization/models.hpp"

namespace ardvex::diarization {

inline constexpr std::size_t kEmbeddingDim = 256;
inline constexpr std::size_t kFramesPerWindow = 589;
inline constexpr std::size_t kFbankFrames = 998;
inline constexpr std::size_t kFbankBins = 80;
inline constexpr std::size_t kMaskedBatch = 64;
inline constexpr std::size_t kSplitBatch = 64;
inline constexpr std::size_t kMultiMaskChunks = 32;

struct EmbeddingModel {
  std::filesystem::path model_path;
  std::uint64_t sample_rate = 16000;
  std::uint64_t window = 160000;
  std::uint64_t frames = kFramesPerWindow;
  std::uint64_t min_num_samples = kDefaultMinNumSamples;
  DiarizationExecutionMode mode = DiarizationExecutionMode::Cpu;
  EmbeddingSessionSet sessions;

  // The primary batched model writes here instead of allocating per run.
  std::vector<float> batched_output_data;
  Ort::Value batched_output{nullptr};
  std::optional<Ort::RunOptions> batched_run_options;

  std::vector<float> multi_mask_features;     // 32 x 998 x 80
  std::vector<float> multi_mask_masks;        // 96 x 589
  std::vector<float> masked_waveform;         // 1 x 1 x 160000
  std::vector<float> masked_weights;          // 1 x 589
  std::vector<float> masked_batch_waveforms;  // 64 x 1 x 160000
  std::vector<float> masked_batch_weights;    // 64 x 589
  std::vector<float> fbank_waveform;          // 1 x 1 x 160000
  std::vector<float> split_features;          // 3 x 998 x 80
  std::vector<float> split_weights;           // 3 x 589
  std::vector<float> split_batch_features;    // 64 x 998 x 80
  std::vector<float> split_batch_weights;     // 64 x 589
};

DiarizationOutcome<EmbeddingModel> load_embedding_model(const std::filesystem::path& model,
                                                        DiarizationExecutionMode mode);

enum class EmbeddingPath { Masked, Split, MultiMask };
std::string_view embedding_path_name(EmbeddingPath path);
EmbeddingPath select_embedding_path(const EmbeddingModel& model);

// The clean mask when it has the mask's length, the chunk has samples and
// its sum is strictly above ceil(frames x min_samples / samples); else the mask.
std::span<const float> choose_embedding_mask(std::span<const float> mask,
                                             std::optional<std::span<const float>> clean_mask,
                                             std::uint64_t chunk_samples, std::uint64_t min_num_samples);

// One chunk's samples (at most one window) with one speaker's weights.
struct MaskItem {
  std::span<const float> samples;
  std::vector<float> mask;
  std::optional<std::vector<float>> clean_mask;
  std::size_t chunk = 0;
  std::size_t speaker = 0;
};

// Features and the already chosen weights of one speaker.
struct SplitItem {
  const FloatMatrix* features = nullptr;  // items of one chunk share the same matrix
  std::span<const float> mask;
};

DiarizationOutcome<std::vector<float>> embed_window_masked(EmbeddingModel& model,
                                                           std::span<const float> samples,
                                                           std::span<const float> mask,
                                                           std::optional<std::span<const float>> clean_mask);
DiarizationOutcome<FloatMatrix> embed_masked_batch(EmbeddingModel& model, std::span<const MaskItem> items);
DiarizationOutcome<FloatMatrix> compute_window_fbank(EmbeddingModel& model, std::span<const float> samples);
// masks and clean_masks: S x 589 each.
DiarizationOutcome<FloatMatrix> embed_chunk_speakers(EmbeddingModel& model, std::span<const float> samples,
                                                     const FloatMatrix& masks,
                                                     const FloatMatrix& clean_masks);
DiarizationOutcome<FloatMatrix> embed_split_batch(EmbeddingModel& model, std::span<const SplitItem> items);
// Up to 32 chunks' features and three masks per chunk, in chunk order.
DiarizationOutcome<FloatMatrix> embed_multi_mask_batch(EmbeddingModel& model,
                                                       std::span<const FloatMatrix* const> features,
                                                       std::span<const std::span<const float>> masks);

}  // namespace ardvex::diarization
