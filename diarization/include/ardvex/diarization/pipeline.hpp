// The diarization pipeline: built once from a model directory (every session
// opened, every buffer allocated), then run on 16 kHz mono float samples.
// The stages run one after another on the caller's thread, so at most one
// session computes at a time. A failed build releases whatever it opened.
#pragma once

#include <filesystem>
#include <span>

#include "ardvex/diarization/activity.hpp"
#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/embedding.hpp"
#include "ardvex/diarization/error.hpp"
#include "ardvex/diarization/segmentation.hpp"

namespace ardvex::diarization {

struct DiarizationConfig {
  std::filesystem::path segmentation_model;
  std::filesystem::path embedding_model;
  std::filesystem::path model_dir;
  DiarizationExecutionMode mode = DiarizationExecutionMode::Cpu;
};

// Both model paths inside `model_dir`, mode "cpu".
DiarizationConfig diarization_config_for_directory(const std::filesystem::path& model_dir);

struct DiarizationPipeline {
  SegmentationModel segmentation;
  EmbeddingModel embedding;
  FloatMatrix powerset;  // 7 classes x 3 speakers
};

DiarizationOutcome<DiarizationPipeline> build_diarization_pipeline(const DiarizationConfig& config);

// What inference produced for the whole audio: the input of clustering and
// reconstruction.
struct InferenceOutput {
  ChunkLayout layout;
  FloatArray3 segmentations;  // chunks x 589 x 3, values 0 or 1
  FloatArray3 embeddings;     // chunks x 3 x 256, NaN rows where none was computed
};

// Segmentation, powerset decoding and embedding extraction over `samples`
// (at least one). Run errors come back as Inference.
DiarizationOutcome<InferenceOutput> run_diarization_inference(DiarizationPipeline& pipeline,
                                                              std::span<const float> samples);

}  // namespace ardvex::diarization
