// Image, audio and alignment requests on a llama.cpp model. A model without
// a projector (or whose projector lacks the needed encoder) is refused with
// the user's message; generation from media is not available in this build
// yet, and such requests are refused with a clear message rather than
// answered with something made up.
#include "ardvex/llamacpp/model_cell.hpp"
#include "model_cell_impl.hpp"

namespace ardvex::llamacpp {
namespace {

constexpr const char* kMediaUnavailable = "当前版本尚未支持图像/音频推理";

bool cancelled(const CancelCheck& cancel) {
  return cancel && cancel();
}

}  // namespace

GenerateResult ModelCell::chat_with_images(const std::vector<ChatMessage>& /*messages*/) {
  if (auto ready = ensure_projector(); !ready) return std::unexpected(GeneralError{ready.error()});
  if (!impl_->projector) {
    return std::unexpected(
        GeneralError{"消息含图像，但当前模型非多模态（未加载 mmproj 视觉编码器）。请改用视觉模型"});
  }
  if (!mtmd_support_vision(impl_->projector.get())) {
    return std::unexpected(
        GeneralError{"消息含图像，但当前模型的 mmproj 不支持图像（非视觉编码器，如纯音频 ASR）"});
  }
  return std::unexpected(GeneralError{kMediaUnavailable});
}

EngineResult<MultimodalOutput> ModelCell::ocr(const std::vector<uint8_t>& image,
                                              uint64_t /*max_output_tokens*/, uint32_t /*n_ctx*/,
                                              const CancelCheck& cancel) {
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  if (auto ready = ensure_projector(); !ready) return ardvex::fail(EngineErrc::Backend, ready.error());
  if (!impl_->projector) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型非多模态 OCR 模型（未加载 mmproj 视觉编码器）");
  }
  if (image.empty()) return ardvex::fail(EngineErrc::InvalidRequest, "图片为空");
  if (!mtmd_support_vision(impl_->projector.get())) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型不支持图像（非 OCR/视觉多模态模型）");
  }
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  return ardvex::fail(EngineErrc::InvalidRequest, kMediaUnavailable);
}

EngineResult<MultimodalOutput> ModelCell::transcribe(const std::vector<uint8_t>& audio,
                                                     uint64_t /*max_output_tokens*/, uint32_t /*n_ctx*/,
                                                     const std::optional<std::string>& /*context_text*/,
                                                     const CancelCheck& cancel) {
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  if (auto ready = ensure_projector(); !ready) return ardvex::fail(EngineErrc::Backend, ready.error());
  if (!impl_->projector) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型非多模态 ASR 模型（未加载 mmproj 音频编码器）");
  }
  if (audio.empty()) return ardvex::fail(EngineErrc::InvalidRequest, "音频为空");
  if (!mtmd_support_audio(impl_->projector.get())) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型不支持音频（非 ASR 多模态模型）");
  }
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  return ardvex::fail(EngineErrc::InvalidRequest, kMediaUnavailable);
}

// No forced aligner in this build: the worker then returns the transcription
// without word times.
std::optional<std::vector<AlignedUnit>> ModelCell::transcribe_aligned(const AlignerFiles& /*files*/,
                                                                      const std::vector<uint8_t>& /*audio*/,
                                                                      const std::string& /*transcript*/,
                                                                      const std::string& /*language*/) {
  return std::nullopt;
}

// A llama.cpp model has no timestamped mode.
std::optional<std::vector<TranscriptWord>> ModelCell::transcribe_timestamped(
    const std::vector<uint8_t>& /*audio*/, const std::string& /*transcript*/) {
  return std::nullopt;
}

}  // namespace ardvex::llamacpp
