// The post-inference stage: per-frame speaker counts, clustering of the
// chunks' local speakers, one activation matrix on the global frame grid,
// optional binarization, and speaker turns with "SPEAKER_" labels.
// Frame e of the grid starts at 0.016875 * e s and lasts 0.0619375 s.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/matrices.hpp"
#include "ardvex/diarization/pipeline_config.hpp"
#include "ardvex/diarization/plda.hpp"
#include "ardvex/diarization/segmentation.hpp"

namespace ardvex::diarization {


struct DiarizationSegment {
  std::string speaker;
  double start = 0.0;
  double end = 0.0;
};

// What inference produced for the whole audio: the input of clustering and
// reconstruction.
struct InferenceOutput {
  ChunkLayout layout;
  FloatArray3 segmentations;  // chunks x 589 x 3, values 0 or 1
  FloatArray3 embeddings;     // chunks x 3 x 256, NaN rows where none was computed
};

struct DiarizationResult {
  std::vector<std::uint64_t> speaker_count;  // per global frame
  std::vector<DiarizationSegment> turns;
  FloatArray3 segmentations;
  FloatArray3 embeddings;
  HardClusters hard_clusters;  // 0 x 0 without speech
  FloatRows activations;       // global frames x speakers; 0 x 0 without speech
};

// "SPEAKER_" and the column number, at least two digits.
std::string speaker_label(std::size_t column);

std::vector<std::uint64_t> speaker_count_per_frame(const FloatArray3& segmentations,
                                                   std::span<const std::uint64_t> chunk_start_frames,
                                                   std::uint64_t total_frames);

FloatRows reconstruct_activations(const FloatArray3& segmentations,
                                  std::span<const std::uint64_t> chunk_start_frames,
                                  std::uint64_t total_frames, const HardClusters& hard_clusters,
                                  std::span<const std::uint64_t> speaker_count, const PipelineConfig& config);

FloatRows binarize_activations(const FloatRows& activations, const PipelineConfig& config);

std::vector<DiarizationSegment> activations_to_turns(const FloatRows& activations, double frame_step,
                                                     double frame_duration);

std::vector<DiarizationSegment> merge_turns(std::vector<DiarizationSegment> turns, double merge_gap);

DiarizationResult run_post_inference(InferenceOutput output, const PipelineConfig& config,
                                     const PldaModel& plda);

}  // namespace ardvex::diarization
