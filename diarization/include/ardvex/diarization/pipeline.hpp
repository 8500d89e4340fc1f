// The diarization pipeline: built once from a model directory (every session
// opened, every buffer allocated), then run on 16 kHz mono float samples.
// The stages run one after another on the caller's thread, so at most one
// session computes at a time. A failed build releases whatever it opened.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "ardvex/diarization/activity.hpp"
#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/embedding.hpp"
#include "ardvex/diarization/error.hpp"
#include "ardvex/diarization/pipeline_config.hpp"
#include "ardvex/diarization/plda.hpp"
#include "ardvex/diarization/reconstruct.hpp"
#include "ardvex/diarization/segmentation.hpp"

namespace ardvex::diarization {

struct DiarizationConfig {
  std::filesystem::path segmentation_model;
  std::filesystem::path embedding_model;
  std::filesystem::path model_dir;       // also holds the PLDA files
  std::optional<PipelineConfig> params;  // absent: the defaults
  DiarizationExecutionMode mode = DiarizationExecutionMode::Cpu;
};

// Both model paths inside `model_dir`, default parameters, mode "cpu".
DiarizationConfig diarization_config_for_directory(const std::filesystem::path& model_dir);

struct DiarizationPipeline {
  SegmentationModel segmentation;
  EmbeddingModel embedding;
  PipelineConfig params;
  PldaModel plda;
  FloatMatrix powerset;  // 7 classes x 3 speakers
};

DiarizationOutcome<DiarizationPipeline> build_diarization_pipeline(const DiarizationConfig& config);

// Segmentation, powerset decoding and embedding extraction over `samples`
// (at least one). Run errors come back as Inference.
DiarizationOutcome<InferenceOutput> run_diarization_inference(DiarizationPipeline& pipeline,
                                                              std::span<const float> samples);

// The whole run: inference, clustering and reconstruction with the
// pipeline's own parameters, logged under the file label "file1".
DiarizationOutcome<DiarizationResult> run_diarization(DiarizationPipeline& pipeline,
                                                      std::span<const float> samples);

// The same with an explicit file label (only for the log event) and
// parameters.
DiarizationOutcome<DiarizationResult> run_diarization_labelled(DiarizationPipeline& pipeline,
                                                               std::span<const float> samples,
                                                               std::string_view file_label,
                                                               const PipelineConfig& params);

}  // namespace ardvex::diarization
