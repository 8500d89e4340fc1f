// The interface through which the inference worker drives whatever engine
// holds the loaded model, with the records that cross it and the engine error.
//
// Every engine provides every operation: one that cannot do something refuses
// with a fixed message instead of leaving the operation out, so the worker can
// hand any job to whatever model is loaded. An object is used from one thread
// only; no two operations run at once on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ardvex/common/result.hpp"
#include "nlohmann/json.hpp"

namespace ardvex::llamacpp {

// What went wrong, as the HTTP layer needs to tell it.
enum class EngineErrc : uint8_t {
  InvalidRequest,  // cannot be served by this model, or malformed
  InputTooLarge,   // does not fit the context window
  Backend,         // the engine failed while working
  Cancelled,       // the job was cancelled; carries no text
};

using EngineError = ardvex::Error<EngineErrc>;

// The text a person reads: the carried text, or the cancellation text.
std::string engine_error_display(const EngineError& error);
// The variant name with the quoted text, `Cancelled` alone.
std::string engine_error_debug(const EngineError& error);

// A failure of `chat` that is not an engine error: a library message or one of
// the fixed refusals. Callers treat it as an internal failure.
struct GeneralError {
  std::string message;
};

using ChatError = std::variant<EngineError, GeneralError>;
std::string chat_error_display(const ChatError& error);

template <class T>
using EngineResult = ardvex::Result<T, EngineErrc>;

// One message of a conversation as the engine and the template renderer
// receive it. The engine reads role, content and images; tool calls pass
// through to the renderer unchanged.
struct ChatMessage {
  std::string role;
  std::string content;
  std::vector<std::string> images;  // encoded image files, as bytes
  nlohmann::json tool_calls;        // null when there are none
  std::string tool_call_id;         // the call a tool result answers, if known
  bool null_content = false;        // content was null on an assistant message with tool calls
};

// True when the job has been cancelled.
using CancelCheck = std::function<bool()>;

struct ChatOptions {
  std::vector<nlohmann::ordered_json> tools;  // members in the client's order
  std::optional<bool> enable_thinking;
  // Consulted while the prompt renders: the client left.
  CancelCheck cancelled;
};

// One generated token: its bytes, its log-probability under the model (the
// logits before any penalty or temperature), and the likeliest tokens at
// that step with theirs, most likely first.
struct TokenLogprob {
  std::string bytes;
  float logprob = 0.0f;
  std::vector<std::pair<std::string, float>> top;
};

struct GenerationParams {
  uint64_t max_output_tokens = 0;
  float temperature = 0.0f;
  float top_p = 1.0f;
  int32_t top_k = 0;
  // Tokens less likely than this share of the likeliest are not drawn; 0: off.
  float min_p = 0.0f;
  int32_t repeat_last_n = 64;
  float repeat_penalty = 1.0f;
  uint32_t n_ctx = 4096;         // the context size the user asked for
  std::optional<uint32_t> seed;  // absent: seeded from the clock
  // Added to a token's logit before sampling (-100 bans it in practice).
  std::vector<std::pair<int32_t, float>> logit_bias;
  // Subtracted once from the logit of every token the answer already holds,
  // and once more for each time it does; 0: none.
  float presence_penalty = 0.0f;
  float frequency_penalty = 0.0f;
  // A GBNF grammar (start rule "root") that every sampled token must keep
  // satisfiable; empty: unconstrained.
  std::string grammar;
  // When set, told every generated token that yields text, before the sink
  // sees it, with `top_logprobs` alternatives.
  std::function<void(TokenLogprob)> on_logprob;
  uint32_t top_logprobs = 0;
  // Told the prompt's token count once the prompt fits the context and has
  // been read, before the first piece; false ends the generation there.
  std::function<bool(uint64_t prompt_tokens)> on_prompt_read;
  // Told after each step of the work (a batch of the prompt evaluated, a
  // piece of media encoded, a token decoded), so that a caller can tell a
  // slow generation from a stuck one.
  std::function<void()> on_step;
};

// Receives each generated piece of text (UTF-8, never empty); false stops.
using TokenSink = std::function<bool(std::string_view piece)>;

enum class StopReason : uint8_t {
  eos = 0,  // an end-of-generation token, a token that renders as no text, or the media repetition guard
  max_tokens = 1,    // max_output_tokens were generated
  context_full = 2,  // the context window is full
  stopped = 3,       // the sink returned false
};

struct ChatOutcome {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;  // generated tokens fed back into the context
  uint64_t reused_tokens = 0;      // prompt tokens whose KV entries were kept
  StopReason stop = StopReason::eos;
};

struct Embeddings {
  std::vector<std::vector<float>> vectors;  // one per input, in input order
  uint64_t total_tokens = 0;
};

struct MultimodalOutput {
  std::optional<uint64_t> first_token_ms;
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> architecture;
  uint64_t generated_tokens = 0;
  uint64_t total_ms = 0;
};

// The tool-call dialect of a chat template.
enum class ToolCallFormat : uint8_t { Json, XmlLike };

// The three files of an installed forced-aligner model.
struct AlignerFiles {
  std::filesystem::path backbone;
  std::filesystem::path mmproj;
  std::filesystem::path head;
};

// One aligned word: its characters, the transcript stretch it stands for and
// its times in seconds from the start of the audio.
struct AlignedUnit {
  std::string word;
  std::string span;
  double start = 0.0;
  double end = 0.0;
};

// One timed word of a transcription: the word, the form in which it is
// written in running text (with its own spacing) when that differs, and its
// times in seconds from the start of the audio.
struct TranscriptWord {
  std::string word;
  std::optional<std::string> surface;
  double start = 0.0;
  double end = 0.0;

  bool operator==(const TranscriptWord&) const = default;
};

inline constexpr std::string_view kNoTokenInputText = "该模型不接受 token id 形式的嵌入输入，请改用文本";

class InferenceBackend {
 public:
  virtual ~InferenceBackend() = default;

  virtual std::expected<ChatOutcome, ChatError> chat(const std::vector<ChatMessage>& messages,
                                                     const GenerationParams& params,
                                                     const ChatOptions& options, const TokenSink& sink) = 0;
  virtual EngineResult<uint64_t> count_tokens(const std::vector<ChatMessage>& messages,
                                              const ChatOptions& options) = 0;
  virtual std::optional<ToolCallFormat> tool_call_format() const = 0;
  virtual std::optional<std::string> architecture() const = 0;
  virtual bool on_cpu() const = 0;
  virtual std::string engine_name() const = 0;
  virtual EngineResult<Embeddings> embed(const std::vector<std::string>& inputs, uint32_t n_ctx) = 0;
  // The same for inputs given as token ids of the model's vocabulary; an
  // engine that takes only text refuses.
  virtual EngineResult<Embeddings> embed_tokens(const std::vector<std::vector<int32_t>>& /*inputs*/,
                                                uint32_t /*n_ctx*/) {
    return ardvex::fail(EngineErrc::InvalidRequest, std::string(kNoTokenInputText));
  }
  virtual EngineResult<MultimodalOutput> transcribe(const std::vector<uint8_t>& audio,
                                                    uint64_t max_output_tokens, uint32_t n_ctx,
                                                    const std::optional<std::string>& context_text,
                                                    const CancelCheck& cancel) = 0;
  virtual std::optional<std::vector<AlignedUnit>> transcribe_aligned(const AlignerFiles& files,
                                                                     const std::vector<uint8_t>& audio,
                                                                     const std::string& transcript,
                                                                     const std::string& language) = 0;
  // The words of `transcript` timed against the audio it was read from, by
  // the engine's own timestamps; none when it has no such mode or they fail.
  virtual std::optional<std::vector<TranscriptWord>> transcribe_timestamped(
      const std::vector<uint8_t>& audio, const std::string& transcript) = 0;
  virtual EngineResult<MultimodalOutput> ocr(const std::vector<uint8_t>& image, uint64_t max_output_tokens,
                                             uint32_t n_ctx, const CancelCheck& cancel) = 0;
  // Readies the engine for text requests with these settings so that the
  // first one is timed like the rest; nothing stays cached. Engines without
  // such start-up cost have nothing to do.
  virtual std::expected<void, std::string> warm_up(const GenerationParams& /*params*/) { return {}; }
  // Called between jobs when none is waiting: work that would otherwise fall
  // on the next request's path, such as keeping the latest prompt's cache
  // where a later prompt cannot overwrite it. Quick, and changes no answer.
  virtual void idle() {}
};

}  // namespace ardvex::llamacpp
