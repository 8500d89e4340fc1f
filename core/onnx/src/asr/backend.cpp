#include "ardvex/onnx/asr/backend.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "ardvex/audio/decode.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/onnx/asr/ctc_ts.hpp"
#include "ardvex/onnx/asr/greedy.hpp"
#include "ardvex/onnx/session_steps.hpp"

namespace ardvex::onnx::asr {

namespace fs = std::filesystem;
using llamacpp::EngineErrc;

namespace {

constexpr std::string_view kChatRefusal = "FireRedASR2-AED 后端不支持对话生成（仅音频转写）";
constexpr std::string_view kCountRefusal = "此后端不支持 token 计数（非对话模型）";
constexpr std::string_view kEmbedRefusal = "FireRedASR2-AED 后端不支持文本嵌入";
constexpr std::string_view kOcrRefusal = "FireRedASR2-AED 后端不支持图像 OCR";
constexpr std::string_view kBuildContained = "建 FireRedASR2-AED 会话时内部异常（已隔离，未影响服务）";
constexpr std::string_view kRunContained = "FireRedASR2-AED 推理内部异常（已隔离，服务未受影响）";

constexpr SessionStepTexts kStepTexts{
    .builder = "建 SessionOptions 失败: {}",
    .cpu_provider = "配置 CPU EP 失败: {}",
    .memory_pattern = "关闭内存模式失败: {}",
    .threads = "配置推理线程失败: {}",
    .load = "加载 ASR ONNX 会话失败 {}: {}",
};

std::unexpected<EngineError> engine_error(EngineErrc kind, std::string text) {
  return fail(kind, std::move(text));
}

std::string_view as_chars(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decoded audio scaled to the 16-bit range the features expect.
EngineResult<std::vector<float>> decode_scaled(const std::vector<uint8_t>& audio) {
  auto samples = audio::decode_audio_to_f32(as_chars(audio), std::nullopt);
  if (!samples) return engine_error(EngineErrc::InvalidRequest, "音频解码失败: " + samples.error().context);
  if (samples->empty()) return engine_error(EngineErrc::InvalidRequest, "音频为空或过短");
  for (float& s : *samples) s *= 32768.0f;
  return std::move(*samples);
}

}  // namespace

FireRedAsrBackend::FireRedAsrBackend(Ort::Session encoder, Ort::Session decoder, FbankComputer fbank,
                                     CmvnStats cmvn, TokenTable tokens, std::optional<Ort::Session> ctc)
    : encoder_(std::move(encoder)),
      decoder_(std::move(decoder)),
      fbank_(std::move(fbank)),
      cmvn_(std::move(cmvn)),
      tokens_(std::move(tokens)),
      ctc_(std::move(ctc)) {}

AsrLoadResult load_fireredasr_backend(const fs::path& model_dir) {
  if (auto ready = ensure_onnx_runtime(); !ready) {
    return fail(AsrLoadErrc::RuntimeUnavailable, ready.error().context);
  }
  const SessionSettings settings{
      .intra_op_threads = usable_intra_op_threads(), .memory_pattern = false, .cpu_memory_arena = false};
  FbankComputer fbank;

  auto cmvn = read_cmvn(model_dir / "cmvn.ark");
  if (!cmvn) return fail(AsrLoadErrc::Data, cmvn.error().context);
  if (cmvn->dim() != kFbankDim) {
    return fail(AsrLoadErrc::Data, fmt::format("cmvn 维 {} 与 fbank 维 {} 不符", cmvn->dim(), kFbankDim));
  }
  auto tokens = read_token_table(model_dir / "tokens.txt");
  if (!tokens) return fail(AsrLoadErrc::Data, tokens.error().context);

  std::optional<Ort::Session> encoder;
  std::optional<Ort::Session> decoder;
  try {
    auto built = open_session_in_steps(model_dir / "encoder.int8.onnx", settings, kStepTexts);
    if (!built) return fail(AsrLoadErrc::Session, built.error().context);
    encoder.emplace(std::move(*built));
    built = open_session_in_steps(model_dir / "decoder.int8.onnx", settings, kStepTexts);
    if (!built) return fail(AsrLoadErrc::Session, built.error().context);
    decoder.emplace(std::move(*built));
  } catch (...) {
    return fail(AsrLoadErrc::Internal, std::string(kBuildContained));
  }

  // Word timings are optional: a CTC head that is absent or does not build
  // only means there are none.
  std::optional<Ort::Session> ctc;
  const fs::path ctc_path = model_dir / "ctc.int8.onnx";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(ctc_path, ec))) {
    try {
      if (auto built = open_session_in_steps(ctc_path, settings, kStepTexts)) ctc.emplace(std::move(*built));
    } catch (...) {
    }
  }
  return std::unique_ptr<FireRedAsrBackend>(new FireRedAsrBackend(std::move(*encoder), std::move(*decoder),
                                                                  std::move(fbank), std::move(*cmvn),
                                                                  std::move(*tokens), std::move(ctc)));
}

std::expected<llamacpp::ChatOutcome, llamacpp::ChatError> FireRedAsrBackend::chat(
    const std::vector<llamacpp::ChatMessage>&, const llamacpp::GenerationParams&,
    const llamacpp::ChatOptions&, const llamacpp::TokenSink&) {
  return std::unexpected(llamacpp::ChatError{llamacpp::GeneralError{std::string(kChatRefusal)}});
}

llamacpp::EngineResult<uint64_t> FireRedAsrBackend::count_tokens(const std::vector<llamacpp::ChatMessage>&,
                                                                 const llamacpp::ChatOptions&) {
  return engine_error(EngineErrc::InvalidRequest, std::string(kCountRefusal));
}

llamacpp::EngineResult<llamacpp::Embeddings> FireRedAsrBackend::embed(const std::vector<std::string>&,
                                                                      uint32_t) {
  return engine_error(EngineErrc::InvalidRequest, std::string(kEmbedRefusal));
}

llamacpp::EngineResult<llamacpp::MultimodalOutput> FireRedAsrBackend::ocr(const std::vector<uint8_t>&,
                                                                          uint64_t, uint32_t,
                                                                          const llamacpp::CancelCheck&) {
  return engine_error(EngineErrc::InvalidRequest, std::string(kOcrRefusal));
}

std::optional<std::vector<llamacpp::AlignedUnit>> FireRedAsrBackend::transcribe_aligned(
    const llamacpp::AlignerFiles&, const std::vector<uint8_t>&, const std::string&, const std::string&) {
  return std::nullopt;
}

llamacpp::EngineResult<llamacpp::MultimodalOutput> FireRedAsrBackend::transcribe(
    const std::vector<uint8_t>& audio, uint64_t max_new_tokens, uint32_t max_frames,
    const std::optional<std::string>& /*prompt*/, const llamacpp::CancelCheck& cancel) {
  if (audio.empty()) return engine_error(EngineErrc::InvalidRequest, "音频为空");
  const auto cancelled = [&] { return cancel && cancel(); };
  if (cancelled()) return engine_error(EngineErrc::Cancelled, {});

  const auto started = std::chrono::steady_clock::now();
  try {
    auto samples = decode_scaled(audio);
    if (!samples) return std::unexpected(samples.error());
    if (cancelled()) return engine_error(EngineErrc::Cancelled, {});

    Features features = fbank_.compute(*samples);
    if (features.frames == 0) return engine_error(EngineErrc::InvalidRequest, "音频过短，不足一帧");
    if (features.frames > max_frames) {
      return engine_error(EngineErrc::InputTooLarge, fmt::format("音频过长：{} 帧 > 上限 {}（请分段转写）",
                                                                 features.frames, max_frames));
    }
    if (auto applied = apply_cmvn(cmvn_, features.values, kFbankDim); !applied) {
      return engine_error(EngineErrc::Backend, "CMVN 应用失败: " + applied.error().context);
    }
    if (cancelled()) return engine_error(EngineErrc::Cancelled, {});

    auto decoded = transcribe_features(encoder_, decoder_, tokens_, features.values, features.frames,
                                       kFbankDim, max_new_tokens, cancel);
    if (!decoded) return std::unexpected(decoded.error());

    llamacpp::MultimodalOutput output;
    output.text = std::move(decoded->text);
    output.generated_tokens = decoded->tokens;
    output.total_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count());
    return output;
  } catch (...) {
    return engine_error(EngineErrc::Backend, std::string(kRunContained));
  }
}

std::optional<std::vector<llamacpp::TranscriptWord>> FireRedAsrBackend::transcribe_timestamped(
    const std::vector<uint8_t>& audio, const std::string& transcript) {
  if (!ctc_ || trim_unicode_ws(transcript).empty()) return std::nullopt;
  try {
    auto samples = decode_scaled(audio);
    if (!samples) return std::nullopt;
    Features features = fbank_.compute(*samples);
    if (features.frames == 0) return std::nullopt;
    if (!apply_cmvn(cmvn_, features.values, kFbankDim)) return std::nullopt;
    auto encoded = run_encoder(encoder_, features.values, features.frames, kFbankDim);
    if (!encoded) return std::nullopt;
    auto words = ctc_word_timestamps(*ctc_, tokens_, *encoded, transcript);
    if (!words || words->empty()) return std::nullopt;
    return std::move(*words);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ardvex::onnx::asr
