#include <chrono>
#include <string_view>

#include "ardvex/common/logging.hpp"
#include "ardvex/diarization/clustering.hpp"
#include "ardvex/diarization/reconstruct.hpp"

namespace ardvex::diarization {

DiarizationResult run_post_inference(InferenceOutput output, const PipelineConfig& config,
                                     const PldaModel& plda) {
  const auto started = std::chrono::steady_clock::now();
  DiarizationResult result;
  result.speaker_count = speaker_count_per_frame(output.segmentations, output.layout.chunk_start_frames,
                                                 output.layout.total_frames);
  const bool speech = std::any_of(result.speaker_count.begin(), result.speaker_count.end(),
                                  [](std::uint64_t count) { return count != 0; });
  if (speech) {
    const auto training = select_training_embeddings(output.segmentations, output.embeddings);
    result.hard_clusters = cluster_chunks(training, output.segmentations, output.embeddings, plda, config);
    result.activations = reconstruct_activations(output.segmentations, output.layout.chunk_start_frames,
                                                 output.layout.total_frames, result.hard_clusters,
                                                 result.speaker_count, config);
    if (config.min_duration_on != 0 || config.min_duration_off != 0) {
      result.activations = binarize_activations(result.activations, config);
    }
    result.turns = merge_turns(
        activations_to_turns(result.activations, kFrameStepSeconds, kFrameDurationSeconds), config.merge_gap);
  }
  result.segmentations = std::move(output.segmentations);
  result.embeddings = std::move(output.embeddings);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  log::debug("ardvex::diarization", "Post-inference complete",
             {{"post_inference_ms", std::to_string(elapsed)}});
  return result;
}

}  // namespace ardvex::diarization
