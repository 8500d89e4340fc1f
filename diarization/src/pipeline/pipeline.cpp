#include "ardvex/diarization/pipeline.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "ardvex/common/logging.hpp"
#include "ardvex/diarization/models.hpp"
#include "log_target.hpp"

namespace ardvex::diarization {

DiarizationConfig diarization_config_for_directory(const std::filesystem::path& model_dir) {
  return DiarizationConfig{model_dir / kSegmentationModelFile, model_dir / kEmbeddingModelFile, model_dir,
                           std::nullopt, DiarizationExecutionMode::Cpu};
}

DiarizationOutcome<DiarizationPipeline> build_diarization_pipeline(const DiarizationConfig& config) {
  // Refused before any file is touched.
  if (auto cpu = require_cpu_mode(config.mode); !cpu) return std::unexpected(cpu.error());
  PipelineConfig params = config.params.value_or(PipelineConfig{});
  auto segmentation = load_segmentation_model(config.segmentation_model, 1.0f);
  if (!segmentation) return std::unexpected(segmentation.error());
  auto embedding = load_embedding_model(config.embedding_model, config.mode);
  if (!embedding) return std::unexpected(embedding.error());
  auto plda = load_plda(config.model_dir);
  if (!plda) return fail(DiarizationErrc::Plda, plda.error().context);
  return DiarizationPipeline{std::move(*segmentation), std::move(*embedding), params, std::move(*plda),
                             build_powerset_mapping(kLocalSpeakers, kMaxSimultaneous)};
}

DiarizationOutcome<InferenceOutput> run_diarization_inference(DiarizationPipeline& pipeline,
                                                              std::span<const float> samples) {
  auto scores = segment_audio(pipeline.segmentation, samples);
  if (!scores) return std::unexpected(scores.error());
  log::debug(kLogTarget, "Segmentation complete", {{"windows", std::to_string(scores->size())}});

  InferenceOutput output;
  output.segmentations = stack_segmentations(*scores, pipeline.powerset);
  const auto& seg = pipeline.segmentation;
  output.layout = build_chunk_layout(static_cast<double>(seg.step) / static_cast<double>(seg.sample_rate),
                                     seg.step, seg.window, output.segmentations.dim0);

  const EmbeddingPath path = select_embedding_path(pipeline.embedding);
  auto embeddings =
      extract_embeddings(pipeline.embedding, samples, output.layout, output.segmentations, path);
  if (!embeddings) return std::unexpected(embeddings.error());
  output.embeddings = std::move(*embeddings);
  log::debug(kLogTarget, "Embeddings complete",
             {{"chunks", std::to_string(output.embeddings.dim0)},
              {"speakers", std::to_string(output.embeddings.dim1)}});
  return output;
}

DiarizationOutcome<DiarizationResult> run_diarization(DiarizationPipeline& pipeline,
                                                      std::span<const float> samples) {
  const PipelineConfig params = pipeline.params;
  return run_diarization_labelled(pipeline, samples, "file1", params);
}

DiarizationOutcome<DiarizationResult> run_diarization_labelled(DiarizationPipeline& pipeline,
                                                               std::span<const float> samples,
                                                               std::string_view file_label,
                                                               const PipelineConfig& params) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto inference = run_diarization_inference(pipeline, samples);
  if (!inference) return std::unexpected(inference.error());
  const auto inferred = Clock::now();
  auto result = run_post_inference(std::move(*inference), params, pipeline.plda);
  const auto finished = Clock::now();
  auto ms = [](Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  log::emit(log::Level::Trace, kLogTarget, "Pipeline complete",
            {{"file_id", std::string(file_label)},
             {"inference_ms", ms(inferred - started)},
             {"post_ms", ms(finished - inferred)},
             {"total_ms", ms(finished - started)},
             {"audio_secs", fmt::format("{}", static_cast<double>(samples.size()) / 16000.0)}});
  return result;
}

}  // namespace ardvex::diarization
