// The speech-recognition engine over an attention encoder-decoder exported to
// ONNX (int8 weights), with an optional CTC head for word timings. It loads
// from a model directory of five fixed file names, never changes after
// loading, and answers the worker through InferenceBackend.
//
// Everything the runtime or the model can throw is caught at this boundary:
// a broken model is an error value, the back end stays usable and the
// process keeps running.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/onnx/asr/cmvn.hpp"
#include "ardvex/onnx/asr/fbank.hpp"
#include "ardvex/onnx/asr/tokenizer.hpp"
#include "ardvex/onnx/session.hpp"

namespace ardvex::onnx::asr {

enum class AsrLoadErrc {
  RuntimeUnavailable,  // the runtime probe failed; the text is its message
  Data,                // cmvn.ark or tokens.txt
  Session,             // an encoder or decoder session could not be built
  Internal,            // a contained failure while building sessions
};

class FireRedAsrBackend;
using AsrLoadResult = Result<std::unique_ptr<FireRedAsrBackend>, AsrLoadErrc>;

AsrLoadResult load_fireredasr_backend(const std::filesystem::path& model_dir);

class FireRedAsrBackend final : public llamacpp::InferenceBackend {
 public:
  std::expected<llamacpp::ChatOutcome, llamacpp::ChatError> chat(
      const std::vector<llamacpp::ChatMessage>& messages, const llamacpp::GenerationParams& params,
      const llamacpp::ChatOptions& options, const llamacpp::TokenSink& sink) override;
  llamacpp::EngineResult<uint64_t> count_tokens(const std::vector<llamacpp::ChatMessage>& messages,
                                                const llamacpp::ChatOptions& options) override;
  std::optional<llamacpp::ToolCallFormat> tool_call_format() const override { return std::nullopt; }
  std::optional<std::string> architecture() const override { return std::nullopt; }
  bool on_cpu() const override { return true; }
  std::string engine_name() const override { return "ort"; }
  llamacpp::EngineResult<llamacpp::Embeddings> embed(const std::vector<std::string>& inputs,
                                                     uint32_t n_ctx) override;
  // `max_frames` limits the feature frames; the prompt text is not used.
  llamacpp::EngineResult<llamacpp::MultimodalOutput> transcribe(const std::vector<uint8_t>& audio,
                                                                uint64_t max_new_tokens, uint32_t max_frames,
                                                                const std::optional<std::string>& prompt,
                                                                const llamacpp::CancelCheck& cancel) override;
  std::optional<std::vector<llamacpp::AlignedUnit>> transcribe_aligned(const llamacpp::AlignerFiles& files,
                                                                       const std::vector<uint8_t>& audio,
                                                                       const std::string& transcript,
                                                                       const std::string& language) override;
  // The timed words of `transcript` by the CTC head, or nothing; never fails.
  std::optional<std::vector<llamacpp::TranscriptWord>> transcribe_timestamped(const std::vector<uint8_t>& audio,
                                                                            const std::string& transcript) override;
  llamacpp::EngineResult<llamacpp::MultimodalOutput> ocr(const std::vector<uint8_t>& image,
                                                         uint64_t max_output_tokens, uint32_t n_ctx,
                                                         const llamacpp::CancelCheck& cancel) override;

  bool has_word_timings() const { return ctc_.has_value(); }
  const TokenTable& tokens() const { return tokens_; }

 private:
  friend AsrLoadResult load_fireredasr_backend(const std::filesystem::path& model_dir);
  FireRedAsrBackend(Ort::Session encoder, Ort::Session decoder, FbankComputer fbank, CmvnStats cmvn,
                    TokenTable tokens, std::optional<Ort::Session> ctc);

  Ort::Session encoder_;
  Ort::Session decoder_;
  FbankComputer fbank_;
  CmvnStats cmvn_;
  TokenTable tokens_;
  std::optional<Ort::Session> ctc_;
};

}  // namespace ardvex::onnx::asr
