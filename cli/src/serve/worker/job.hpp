// The jobs of the inference worker and what it answers: one job kind per
// piece of model work, each carrying its inputs and the sending end of its
// reply (or stream) channel.
//
// Invariants: a chat job's stream carries at most one Started item, then any
// number of Text items and then exactly one Done or one Failed; Started comes
// before any Text, and a Failed after it is a failure during generation. A
// stream that ends without Done or Failed means the worker died. Every other
// job is answered at most once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/protocol/chat_message.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/resolution/params.hpp"
#include "nlohmann/json.hpp"
#include "serve/worker/channel.hpp"

namespace ardvex::serve {

// Jobs name models and parameters in model resolution's terms.
using namespace resolution;  // NOLINT(google-build-using-namespace)
using cli::TemplateOptions;

inline constexpr std::size_t kWorkerQueueCapacity = 16;

struct WorkerError {
  std::string message;
  std::optional<std::string> code;  // "input_too_large" only
  bool bad_request = false;

  bool operator==(const WorkerError&) const = default;
};

inline constexpr std::string_view kInputTooLargeCode = "input_too_large";

WorkerError worker_error_with_code(const llamacpp::EngineError& error);

struct GenerationTimings {
  std::optional<double> decode_tok_per_s;
  std::optional<double> prefill_tok_per_s;
  std::optional<uint64_t> ttft_ms;
  double tok_per_s = 0.0;
  uint64_t elapsed_ms = 0;
  uint64_t load_ms = 0;

  bool operator==(const GenerationTimings&) const = default;
};

nlohmann::json generation_timings_json(const GenerationTimings& timings);

// The prompt fits and has been read: generation begins. Failures that the
// request itself causes (a prompt too long, a model that cannot load) all
// come before it. `model` is the serving model, as Done names it, so that a
// stream can name it from its first event.
struct ChatStarted {
  uint64_t prompt_tokens = 0;
  std::string model;
};
struct ChatText {
  std::string text;
};
struct ChatDone {
  GenerationTimings timings;
  std::vector<protocol::ParsedToolCall> tool_calls;
  std::string model;
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  uint8_t stop = 0;                          // 0 end, 1 output limit, 2 context full, 3 stopped by the sink
  std::optional<std::string> stop_sequence;  // the stop text that ended the answer
  // The answer's tokens with their log-probabilities, when the job asked.
  std::optional<std::vector<llamacpp::TokenLogprob>> logprobs;
};
// Started, Text, Failed or Done.
using ChatEvent = std::variant<ChatText, WorkerError, ChatDone, ChatStarted>;

// The prompt's token count when the item tells it (Started or Done).
std::optional<uint64_t> prompt_tokens_of(const ChatEvent& event);
// The serving model when the item tells it (Started or Done).
std::optional<std::string> serving_model_of(const ChatEvent& event);

struct EmbedReply {
  GenerationTimings timings;
  std::vector<std::vector<float>> vectors;
  std::string model;
  uint64_t prompt_tokens = 0;
};

struct SpeakerSegment {
  std::string speaker;
  double start = 0.0;
  double end = 0.0;
};

struct RecognitionReply {
  GenerationTimings timings;
  std::string text;
  std::string model;
  std::vector<llamacpp::TranscriptWord> words;
  std::vector<SpeakerSegment> speakers;
  std::optional<std::string> language;
  std::optional<double> duration_secs;  // of the decoded audio, when asked for
  // The architecture the back end reported, from which the OCR output family follows.
  std::optional<std::string> architecture;
};

template <class T>
using WorkerReply = std::expected<T, WorkerError>;

// Whether the answer may, must, or must not call a tool, or must call one by name.
enum class ToolChoiceKind : uint8_t { Auto, None, Required, Named };
struct ToolChoice {
  ToolChoiceKind kind = ToolChoiceKind::Auto;
  std::string name;  // for Named
  bool operator==(const ToolChoice&) const = default;
};

// What a request asks of its answer beyond the generation parameters; the
// routes have refused whatever of it cannot be done before the job exists.
struct ChatControls {
  std::vector<std::string> stop;  // the answer ends before the first of these texts
  std::optional<uint32_t> seed;
  ToolChoice tool_choice;
  // GBNF the answer is held to, built from the request's JSON Schema before
  // the job is queued; empty leaves the answer free.
  std::string answer_grammar;
  bool logprobs = false;                              // report each token's log-probability
  uint32_t top_logprobs = 0;                          // and this many likeliest alternatives
  std::vector<std::pair<int32_t, float>> logit_bias;  // token id -> bias
  float presence_penalty = 0.0f;
  float frequency_penalty = 0.0f;
  bool operator==(const ChatControls&) const = default;
};

struct ChatJob {
  std::vector<protocol::ChatMessage> messages;
  TemplateOptions options;
  std::optional<std::string> model;
  Sender<ChatEvent> stream;
  GenerationParams params;
  ChatControls controls;
};

struct CountTokensJob {
  std::vector<protocol::ChatMessage> messages;
  TemplateOptions options;
  std::optional<std::string> model;
  OneShotSender<WorkerReply<uint64_t>> reply;
};

struct EmbedJob {
  std::vector<std::string> inputs;
  std::optional<std::string> model;
  OneShotSender<WorkerReply<EmbedReply>> reply;
  uint32_t n_ctx = 8192;
  // Inputs given as token ids of the model's vocabulary instead of texts.
  std::vector<std::vector<int32_t>> token_inputs;
};

struct AsrJob {
  std::optional<std::string> model;
  std::optional<std::string> file_name;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::vector<uint8_t> audio;
  uint64_t max_output_tokens = 2048;
  uint32_t n_ctx = 16384;
  OneShotSender<WorkerReply<RecognitionReply>> reply;
  bool want_words = false;
  bool want_speakers = false;
  bool want_punctuation = false;
  bool want_duration = false;
};

struct OcrJob {
  std::vector<uint8_t> image;
  std::optional<std::string> model;
  uint64_t max_output_tokens = 4096;
  uint32_t n_ctx = 16384;
  OneShotSender<WorkerReply<RecognitionReply>> reply;
};

struct DiarizeJob {
  std::string model;
  std::optional<std::string> file_name;
  std::vector<uint8_t> audio;
  OneShotSender<std::expected<std::vector<SpeakerSegment>, std::string>> reply;
};

struct UnloadJob {
  OneShotSender<std::monostate> reply;
};

struct LoadJob {
  std::string model;
  OneShotSender<std::expected<void, std::string>> reply;
};

using WorkerJob =
    std::variant<ChatJob, CountTokensJob, EmbedJob, AsrJob, OcrJob, DiarizeJob, UnloadJob, LoadJob>;

// "chat", "count_tokens", "embed", "asr", "ocr", "diarize", "load"; nothing for Unload.
std::optional<std::string_view> job_kind_name(const WorkerJob& job);
// The model the job names, as given.
std::optional<std::string> job_requested_model(const WorkerJob& job);

using JobSender = Sender<WorkerJob>;
using JobReceiver = Receiver<WorkerJob>;
inline std::pair<JobSender, JobReceiver> make_job_queue() {
  return make_channel<WorkerJob>(kWorkerQueueCapacity);
}

// The task names of command-line and benchmark records.
enum class Task { Chat, Ocr, Embed, Asr, Translate };
std::string_view task_name(Task task);
// Exact, case-sensitive; the error lists the five names.
std::expected<Task, std::string> parse_task(std::string_view name);

}  // namespace ardvex::serve
