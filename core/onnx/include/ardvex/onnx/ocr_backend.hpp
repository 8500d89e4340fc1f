// The engine behind OCR models made of a text detector, a text recogniser
// and a character dictionary. It answers only the OCR operation of the
// engine interface: an image goes in, its text lines come out in reading
// order, one per detected region. Anything that goes wrong inside, a crash
// of the image decoder or the runtime included, comes back as an error and
// leaves the back end ready for the next image.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/onnx/ocr_model_files.hpp"

namespace ardvex::onnx {

namespace ocr {
class OcrPipeline;
}

inline constexpr std::string_view kOcrEngineName = "ort";

class OnnxOcrBackend final : public llamacpp::InferenceBackend {
 public:
  OnnxOcrBackend(std::unique_ptr<ocr::OcrPipeline> pipeline, bool on_cpu);
  ~OnnxOcrBackend() override;

  std::expected<llamacpp::ChatOutcome, llamacpp::ChatError> chat(
      const std::vector<llamacpp::ChatMessage>& messages, const llamacpp::GenerationParams& params,
      const llamacpp::ChatOptions& options, const llamacpp::TokenSink& sink) override;
  llamacpp::EngineResult<uint64_t> count_tokens(const std::vector<llamacpp::ChatMessage>& messages,
                                                const llamacpp::ChatOptions& options) override;
  std::optional<llamacpp::ToolCallFormat> tool_call_format() const override;
  std::optional<std::string> architecture() const override;
  bool on_cpu() const override;
  std::string engine_name() const override;
  llamacpp::EngineResult<llamacpp::Embeddings> embed(const std::vector<std::string>& inputs,
                                                     uint32_t n_ctx) override;
  llamacpp::EngineResult<llamacpp::MultimodalOutput> transcribe(
      const std::vector<uint8_t>& audio, uint64_t max_output_tokens, uint32_t n_ctx,
      const std::optional<std::string>& context_text, const llamacpp::CancelCheck& cancel) override;
  std::optional<std::vector<llamacpp::AlignedUnit>> transcribe_aligned(const llamacpp::AlignerFiles& files,
                                                                       const std::vector<uint8_t>& audio,
                                                                       const std::string& transcript,
                                                                       const std::string& language) override;
  std::optional<std::vector<llamacpp::TranscriptWord>> transcribe_timestamped(const std::vector<uint8_t>& audio,
                                                                            const std::string& transcript) override;
  // The two generation settings only matter to model-based OCR. `cancel` is
  // asked before any work and again before each batch of lines; once it
  // says so the read ends as Cancelled.
  llamacpp::EngineResult<llamacpp::MultimodalOutput> ocr(const std::vector<uint8_t>& image,
                                                         uint64_t max_output_tokens, uint32_t n_ctx,
                                                         const llamacpp::CancelCheck& cancel) override;

 private:
  std::unique_ptr<ocr::OcrPipeline> pipeline_;
  bool on_cpu_;
};

// Opens the detector, recogniser and dictionary (in that order, as the
// model's files are located by role). The error is a complete user message.
std::expected<std::unique_ptr<OnnxOcrBackend>, std::string> build_onnx_ocr_backend(
    const std::filesystem::path& detector, const std::filesystem::path& recognizer,
    const std::filesystem::path& dictionary);

}  // namespace ardvex::onnx
