#include <chrono>

#include "ardvex/onnx/session.hpp"
#include "ardvex/onnx/ocr_backend.hpp"
#include "ardvex/onnx/runtime.hpp"
#include "ocr/page/image_decode.hpp"
#include "ocr/pipeline.hpp"
#include "ocr/result_text.hpp"

namespace ardvex::onnx {
namespace {

using llamacpp::EngineErrc;

constexpr std::string_view kChatRefused = "ONNX OCR 后端不支持对话生成（仅图像识别）";
constexpr std::string_view kCountTokensRefused = "此后端不支持 token 计数（非对话模型）";
constexpr std::string_view kEmbedRefused = "ONNX OCR 后端不支持文本嵌入";
constexpr std::string_view kTranscribeRefused = "ONNX OCR 后端不支持音频转写";
constexpr std::string_view kBuildCrashed = "建 RapidOCR 管线时内部异常（已隔离，未影响服务）";
constexpr std::string_view kBuildFailed = "建 RapidOCR 管线失败: ";
constexpr std::string_view kImageEmpty = "图片为空";
constexpr std::string_view kImageUndecodable = "图片解码失败（仅支持 png/jpg/webp/bmp 等常见格式）: ";
constexpr std::string_view kInferenceFailed = "OCR 推理失败: ";
constexpr std::string_view kInferenceCrashed = "OCR 内部异常（已隔离，服务未受影响）";

// The settings this engine gives the detector; the rest stay at the
// pipeline's defaults.
ocr::DetectionSettings detection_settings() {
  return {.score_threshold = 0.2f, .box_threshold = 0.45f, .unclip_ratio = 1.4f, .max_candidates = 1000};
}

SessionSettings session_settings() {
  SessionSettings settings;
  settings.intra_op_threads = usable_intra_op_threads();
  // A page's detection runs on all processors; the recogniser's lines run
  // one a thread and never spin.
  settings.spin_waiting = false;
  return settings;
}

}  // namespace

OnnxOcrBackend::OnnxOcrBackend(std::unique_ptr<ocr::OcrPipeline> pipeline, bool on_cpu)
    : pipeline_(std::move(pipeline)), on_cpu_(on_cpu) {}

OnnxOcrBackend::~OnnxOcrBackend() = default;

std::expected<llamacpp::ChatOutcome, llamacpp::ChatError> OnnxOcrBackend::chat(
    const std::vector<llamacpp::ChatMessage>&, const llamacpp::GenerationParams&,
    const llamacpp::ChatOptions&, const llamacpp::TokenSink&) {
  return std::unexpected(llamacpp::GeneralError{std::string(kChatRefused)});
}

llamacpp::EngineResult<uint64_t> OnnxOcrBackend::count_tokens(const std::vector<llamacpp::ChatMessage>&,
                                                              const llamacpp::ChatOptions&) {
  return fail(EngineErrc::InvalidRequest, std::string(kCountTokensRefused));
}

std::optional<llamacpp::ToolCallFormat> OnnxOcrBackend::tool_call_format() const {
  return std::nullopt;
}

std::optional<std::string> OnnxOcrBackend::architecture() const {
  return std::nullopt;
}

bool OnnxOcrBackend::on_cpu() const {
  return on_cpu_;
}

std::string OnnxOcrBackend::engine_name() const {
  return std::string(kOcrEngineName);
}

llamacpp::EngineResult<llamacpp::Embeddings> OnnxOcrBackend::embed(const std::vector<std::string>&,
                                                                   uint32_t) {
  return fail(EngineErrc::InvalidRequest, std::string(kEmbedRefused));
}

llamacpp::EngineResult<llamacpp::MultimodalOutput> OnnxOcrBackend::transcribe(
    const std::vector<uint8_t>&, uint64_t, uint32_t, const std::optional<std::string>&,
    const llamacpp::CancelCheck&) {
  return fail(EngineErrc::InvalidRequest, std::string(kTranscribeRefused));
}

std::optional<std::vector<llamacpp::AlignedUnit>> OnnxOcrBackend::transcribe_aligned(
    const llamacpp::AlignerFiles&, const std::vector<uint8_t>&, const std::string&, const std::string&) {
  return std::nullopt;
}

std::optional<std::vector<llamacpp::TranscriptWord>> OnnxOcrBackend::transcribe_timestamped(
    const std::vector<uint8_t>&, const std::string&) {
  return std::nullopt;
}

llamacpp::EngineResult<llamacpp::MultimodalOutput> OnnxOcrBackend::ocr(const std::vector<uint8_t>& image,
                                                                       uint64_t, uint32_t,
                                                                       const llamacpp::CancelCheck& cancel) {
  if (image.empty()) return fail(EngineErrc::InvalidRequest, std::string(kImageEmpty));
  const ocr::StopCheck cancelled = [&cancel] { return cancel && cancel(); };
  if (cancelled()) return fail(EngineErrc::Cancelled, "");
  const auto start = std::chrono::steady_clock::now();

  std::vector<ocr::TextRegion> regions;
  try {
    auto decoded = ocr::decode_image(image);
    if (!decoded) return fail(EngineErrc::InvalidRequest, std::string(kImageUndecodable) + decoded.error());
    auto predicted = pipeline_->predict({*decoded}, cancelled);
    if (!predicted)
      return fail(EngineErrc::Backend, std::string(kInferenceFailed) + predicted.error().context);
    if (!*predicted) return fail(EngineErrc::Cancelled, "");
    if (!(*predicted)->empty()) regions = std::move((*predicted)->front());
  } catch (...) {
    return fail(EngineErrc::Backend, std::string(kInferenceCrashed));
  }

  llamacpp::MultimodalOutput out;
  out.text = ocr::result_text(regions);
  out.generated_tokens = 0;
  out.total_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  return out;
}

std::expected<std::unique_ptr<OnnxOcrBackend>, std::string> build_onnx_ocr_backend(
    const std::filesystem::path& detector, const std::filesystem::path& recognizer,
    const std::filesystem::path& dictionary) {
  if (auto ready = ensure_onnx_runtime(); !ready) return std::unexpected(ready.error().context);
  const SessionSettings session = session_settings();
  // Only the CPU provider is ever given to the sessions.
  constexpr bool kOnCpu = true;
  try {
    auto pipeline =
        ocr::OcrPipeline::build({detector, recognizer, dictionary}, session, detection_settings());
    if (!pipeline) return std::unexpected(std::string(kBuildFailed) + pipeline.error().context);
    return std::make_unique<OnnxOcrBackend>(std::make_unique<ocr::OcrPipeline>(std::move(*pipeline)), kOnCpu);
  } catch (...) {
    return std::unexpected(std::string(kBuildCrashed));
  }
}

}  // namespace ardvex::onnx
