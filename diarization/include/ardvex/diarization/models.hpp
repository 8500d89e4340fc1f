// The model files of a diarization model directory and the ONNX Runtime
// sessions made from them. Every session gets the same options: a thread cap
// per kind of model, one inter-op thread, the memory pattern on and the CPU
// provider without its memory arena. Optional files that are missing are
// skipped; one that exists but cannot be opened fails the load like a
// required one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ardvex/diarization/error.hpp"
#include "ardvex/onnx/session.hpp"

namespace ardvex::diarization {

inline constexpr const char* kSegmentationModelFile = "segmentation-3.0.onnx";
inline constexpr const char* kEmbeddingModelFile = "wespeaker-voxceleb-resnet34.onnx";
inline constexpr const char* kFbankModelFile = "wespeaker-fbank.onnx";
inline constexpr const char* kFbankBatchedModelFile = "wespeaker-fbank-b32.onnx";
inline constexpr const char* kSplitTailModelFile = "wespeaker-voxceleb-resnet34-tail.onnx";
inline constexpr const char* kMultiMaskTailModelFile = "wespeaker-multimask-tail.onnx";

inline constexpr int kSegmentationThreadCap = 6;
inline constexpr int kEmbeddingThreadCap = 8;
inline constexpr int kFbankThreadCap = 4;
inline constexpr std::uint64_t kDefaultMinNumSamples = 400;

// min(processors this process may use, cap).
int diarization_thread_count(int cap);

// A session with the diarization options. A missing file fails with
// "File at `{path}` does not exist"; any other failure with the runtime's text.
DiarizationOutcome<Ort::Session> open_diarization_session(const std::filesystem::path& model,
                                                          int intra_op_threads);
// Opens `model` when it exists; nothing when it does not.
DiarizationOutcome<std::optional<Ort::Session>> open_optional_session(const std::filesystem::path& model,
                                                                      int intra_op_threads);

// stem + "-b<n>.onnx" beside the model, when its file name is UTF-8 and ends
// with ".onnx".
std::optional<std::filesystem::path> batched_model_path(const std::filesystem::path& model, unsigned n);
std::filesystem::path split_tail_path(const std::filesystem::path& embedding_model, unsigned n);
std::filesystem::path multi_mask_tail_path(const std::filesystem::path& embedding_model, unsigned n);
std::filesystem::path fbank_model_path(const std::filesystem::path& embedding_model);
std::filesystem::path fbank_batched_model_path(const std::filesystem::path& embedding_model);
// The feature model and at least one of the split and multi-mask tails.
bool split_family_present(const std::filesystem::path& embedding_model);

struct EmbeddingSessionSet {
  Ort::Session primary{nullptr};
  std::optional<Ort::Session> primary_batched;      // 64 windows
  std::optional<Ort::Session> split_fbank;          // one window
  std::optional<Ort::Session> split_fbank_batched;  // 32 windows, loaded but never run
  std::optional<Ort::Session> split_tail;           // one item
  std::optional<Ort::Session> split_tail_three;     // the three speakers of a chunk
  std::optional<Ort::Session> split_tail_batched;   // 64 items
  std::optional<Ort::Session> multi_mask_tail;      // one chunk, three masks
  std::optional<Ort::Session> multi_mask_batched;   // 32 chunks, 96 masks
};

DiarizationOutcome<EmbeddingSessionSet> load_embedding_sessions(const std::filesystem::path& embedding_model);

// The "min_num_samples.txt" file beside the model; 400 when it is absent,
// unreadable or not an unsigned decimal number.
std::uint64_t read_min_num_samples(const std::filesystem::path& embedding_model);
// The parsing rule alone: trimmed, optional leading "+", digits only.
std::optional<std::uint64_t> parse_min_num_samples(std::string_view text);

}  // namespace ardvex::diarization
