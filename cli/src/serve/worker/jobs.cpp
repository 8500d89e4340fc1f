// What the worker does with each kind of job once it has taken it.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/protocol/harmony_stream.hpp"
#include "ardvex/protocol/stop_texts.hpp"
#include "ardvex/protocol/tool_calls.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/last_load_error.hpp"
#include "serve/resolve.hpp"
#include "serve/worker.hpp"
#include "serve/worker/answer_grammar.hpp"
#include "serve/worker/audio_jobs.hpp"
#include "serve/worker/image_ability.hpp"
#include "serve/worker/state.hpp"
#include "serve/worker/messages.hpp"
#include "serve/worker/timings.hpp"

namespace ardvex::serve {

namespace {

constexpr std::string_view kInfer = "ardvex::infer";
constexpr std::string_view kAnswerCallIdPrefix = "call_";
constexpr std::string_view kNotAnEmbedderText =
    "模型 {} 不能生成嵌入向量：它属「{}」域，不是嵌入模型；嵌入请用嵌入检索域模型（如 Qwen3-Embedding-0.6B）";

using Clock = std::chrono::steady_clock;

uint64_t whole_ms(Clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string opt_text(const std::optional<double>& v) {
  return v ? fmt::format("{}", *v) : std::string("none");
}
std::string opt_text(const std::optional<uint64_t>& v) {
  return v ? std::to_string(*v) : std::string("none");
}

void record_speed(const WorkerEnv& env, const std::string& model, double tps, std::optional<double> decode) {
  if (env.record_speed_sample && std::isfinite(tps) && tps > 0.0) env.record_speed_sample(model, tps, decode);
}

constexpr std::string_view kLogprobsWithImagesText = "logprobs 不支持含图像的对话";

bool has_images(const std::vector<protocol::ChatMessage>& messages) {
  return std::any_of(messages.begin(), messages.end(),
                     [](const protocol::ChatMessage& m) { return !m.images.empty(); });
}

// The tokens whose text begins within the first `bytes` of the output: those
// after a stop text never reached the answer.
std::vector<llamacpp::TokenLogprob> tokens_within(std::vector<llamacpp::TokenLogprob> tokens, size_t bytes) {
  size_t at = 0;
  size_t kept = 0;
  while (kept < tokens.size() && at < bytes) at += tokens[kept++].bytes.size();
  tokens.resize(kept);
  return tokens;
}

// A conversation with pictures for a model that cannot see them is the request's mistake.
std::optional<WorkerError> image_refusal(const WorkerCore& core, const std::string& model,
                                         const std::vector<protocol::ChatMessage>& messages) {
  if (!has_images(messages) || model_sees_images(*core.env.directory, model)) return std::nullopt;
  return WorkerError{not_vision_message(model), std::nullopt, true};
}

// The ONNX back ends hold no chat model: asking one for a chat is the
// request's mistake, such as a request naming no model while one is resident.
bool served_by_onnx(const WorkerCore& core, const std::string& model) {
  const auto entry = core.env.directory->find_catalog_model(model);
  return entry && (entry->is_onnx_ocr || entry->is_asr);
}

// The parser numbers the calls of one text; a client that keys results by id
// across turns needs every answer's calls to have ids of their own.
void give_calls_own_ids(std::vector<protocol::ParsedToolCall>& calls) {
  for (auto& call : calls) call.id = std::string(kAnswerCallIdPrefix) + generate_random_hex_id();
}

// The per-piece callback of a chat generation. Stop texts are cut from the
// raw output before any parser sees it.
struct ChatPieceSink {
  std::optional<protocol::ToolCallStream>* tools;
  std::optional<protocol::HarmonyStream>* harmony;
  std::optional<uint64_t>* first_piece_ms;
  Clock::time_point start;
  Sender<ChatEvent>* stream;
  protocol::StopTextFilter* stops;
  size_t* kept_bytes;  // raw output that made it past the stop texts

  bool operator()(std::string_view piece) const {
    const std::string kept = stops->push(piece);
    *kept_bytes += kept.size();
    const bool delivered = forward(kept);
    return delivered && !stops->matched();
  }

  bool forward(std::string_view piece) const {
    std::string visible;
    if (*tools) {
      visible = (*tools)->push(piece);
      if ((*tools)->dsml_block_complete()) return false;
    } else if (*harmony) {
      visible = (*harmony)->push(piece);
    } else {
      visible = std::string(piece);
    }
    // Text held back (a tool call being read) still ends when nobody listens.
    if (visible.empty()) return !stream->receiver_gone();
    if (!*first_piece_ms) *first_piece_ms = whole_ms(Clock::now() - start);
    return stream->send(ChatText{std::move(visible)});
  }
};

// The engine counts the tokens it went on from; the token whose piece the
// sink refused (one holding a stop text, or closing a DSML block) was
// generated too, and the text before the stop came from it.
uint64_t answered_tokens(const llamacpp::ChatOutcome& outcome) {
  return outcome.completion_tokens + (outcome.stop == llamacpp::StopReason::stopped ? 1 : 0);
}

void run_chat(WorkerCore& core, ChatJob& job) {
  // A client that gave up while the job waited in the queue wants nothing.
  if (job.stream.receiver_gone()) return;
  auto loaded = ensure_model_for_job(core, job.model, "chat", core.default_id);
  if (!loaded) {
    job.stream.send(loaded.error());
    return;
  }
  auto& backend = *core.resident->backend;
  const std::string model = core.resident->id;
  const bool harmony_format = backend.architecture() == std::optional<std::string>("gpt-oss");

  if (auto refusal = image_refusal(core, model, job.messages)) {
    job.stream.send(std::move(*refusal));
    return;
  }
  if (job.controls.logprobs && has_images(job.messages)) {
    job.stream.send(WorkerError{std::string(kLogprobsWithImagesText), std::nullopt, true});
    return;
  }

  if (job.controls.tool_choice.kind == ToolChoiceKind::None) job.options.tools.clear();
  const auto grammar = answer_grammar(job.controls, job.options.tools,
                                      harmony_format ? std::nullopt : backend.tool_call_format());
  if (!grammar) {
    job.stream.send(grammar.error());
    return;
  }

  std::optional<protocol::ToolCallStream> tool_stream;
  std::optional<protocol::HarmonyStream> harmony;
  if (harmony_format) {
    harmony.emplace();
  } else if (!job.options.tools.empty()) {
    if (auto format = cli::to_protocol_format(backend.tool_call_format())) tool_stream.emplace(*format);
  }

  std::optional<uint64_t> first_piece_ms;
  const auto start = Clock::now();
  protocol::StopTextFilter stops(job.controls.stop);
  size_t kept_bytes = 0;
  const ChatPieceSink sink{&tool_stream, &harmony, &first_piece_ms, start, &job.stream, &stops, &kept_bytes};
  llamacpp::GenerationParams params = cli::to_engine_params(job.params);
  params.seed = job.controls.seed;
  params.logit_bias = job.controls.logit_bias;
  params.presence_penalty = job.controls.presence_penalty;
  params.frequency_penalty = job.controls.frequency_penalty;
  params.grammar = *grammar;
  std::vector<llamacpp::TokenLogprob> token_logprobs;
  if (job.controls.logprobs) {
    params.on_logprob = [&token_logprobs](llamacpp::TokenLogprob t) {
      token_logprobs.push_back(std::move(t));
    };
    params.top_logprobs = job.controls.top_logprobs;
  }
  params.on_prompt_read = [&job, &model](uint64_t prompt_tokens) {
    return job.stream.send(ChatStarted{prompt_tokens, model});
  };
  // The wedge watch judges a generation by its last step, not by its age.
  params.on_step = [&core] { mark_job_step(core.env.now_ms()); };
  auto options = cli::to_engine_options(job.options);
  options.cancelled = [&job] { return job.stream.receiver_gone(); };
  auto outcome = backend.chat(cli::to_engine_messages(job.messages), params, options, sink);
  if (!outcome) {
    if (job.stream.receiver_gone()) {
      log::info(kInfer, "请求方已离开，对话中途停止",
                {{"model", core.resident->id}, {"reason", llamacpp::chat_error_display(outcome.error())}});
    }
    if (const auto* engine = std::get_if<llamacpp::EngineError>(&outcome.error())) {
      job.stream.send(worker_error_with_code(*engine));
    } else {
      job.stream.send(WorkerError{llamacpp::chat_error_display(outcome.error()), std::nullopt,
                                  served_by_onnx(core, model)});
    }
    return;
  }

  const std::string held = stops.finish();
  kept_bytes += held.size();
  sink.forward(held);
  std::optional<std::vector<llamacpp::TokenLogprob>> logprobs;
  if (job.controls.logprobs) logprobs = tokens_within(std::move(token_logprobs), kept_bytes);
  std::vector<protocol::ParsedToolCall> calls;
  std::string rest;
  if (tool_stream) {
    const bool cut = outcome->stop == llamacpp::StopReason::max_tokens ||
                     outcome->stop == llamacpp::StopReason::context_full;
    auto finished = tool_stream->finish(0, cut ? protocol::OutputEnd::cut : protocol::OutputEnd::ended);
    rest = std::move(finished.content);
    calls = std::move(finished.calls);
    give_calls_own_ids(calls);
  } else if (harmony) {
    rest = harmony->finish();
  }
  if (!rest.empty()) job.stream.send(ChatText{std::move(rest)});

  const auto elapsed = Clock::now() - start;
  const uint64_t elapsed_ms = whole_ms(elapsed);
  const double tps = tokens_per_second(outcome->completion_tokens, seconds(elapsed));
  GenerationTimings timings;
  timings.decode_tok_per_s = decode_rate(outcome->completion_tokens, elapsed_ms, first_piece_ms);
  timings.prefill_tok_per_s = prefill_rate(outcome->prompt_tokens, first_piece_ms, outcome->reused_tokens);
  timings.ttft_ms = first_piece_ms;
  timings.tok_per_s = tps;
  timings.elapsed_ms = elapsed_ms;
  timings.load_ms = *loaded;
  log::info(kInfer, "生成完成",
            {{"model", model},
             {"prompt_tokens", std::to_string(outcome->prompt_tokens)},
             {"completion_tokens", std::to_string(outcome->completion_tokens)},
             {"prefix_reused_tokens", std::to_string(outcome->reused_tokens)},
             {"tok_per_s", fmt::format("{}", tps)},
             {"decode_tok_per_s", opt_text(timings.decode_tok_per_s)},
             {"prefill_tok_per_s", opt_text(timings.prefill_tok_per_s)},
             {"ttft_ms", opt_text(timings.ttft_ms)},
             {"load_ms", std::to_string(*loaded)},
             {"elapsed_ms", std::to_string(elapsed_ms)}});
  const auto decode = timings.decode_tok_per_s;
  job.stream.send(ChatDone{timings, std::move(calls), model, outcome->prompt_tokens,
                           answered_tokens(*outcome), static_cast<uint8_t>(outcome->stop), stops.matched(),
                           std::move(logprobs)});
  record_speed(core.env, model, tps, decode);
}

void run_count_tokens(WorkerCore& core, CountTokensJob& job) {
  auto loaded = ensure_model_for_job(core, job.model, "chat", core.default_id);
  if (!loaded) {
    job.reply.send(std::unexpected(loaded.error()));
    return;
  }
  if (auto refusal = image_refusal(core, core.resident->id, job.messages)) {
    job.reply.send(std::unexpected(std::move(*refusal)));
    return;
  }
  auto options = cli::to_engine_options(job.options);
  options.cancelled = [&job] { return job.reply.receiver_gone(); };
  auto count = core.resident->backend->count_tokens(cli::to_engine_messages(job.messages), options);
  if (!count) {
    job.reply.send(std::unexpected(worker_error_with_code(count.error())));
    return;
  }
  job.reply.send(*count);
}

void run_embed(WorkerCore& core, EmbedJob& job) {
  auto loaded = ensure_model_for_job(core, job.model, "embed", core.default_id);
  if (!loaded) {
    job.reply.send(std::unexpected(loaded.error()));
    return;
  }
  const std::string model = core.resident->id;
  // A chat model has no pooled output: say so before any context is made for it.
  if (const auto& kind = core.resident->kind; kind && *kind != Category::Embed) {
    job.reply.send(std::unexpected(
        WorkerError{fmt::format(fmt::runtime(kNotAnEmbedderText), model, task_display_label(*kind)),
                    std::nullopt, true}));
    return;
  }
  const auto start = Clock::now();
  auto& backend = *core.resident->backend;
  auto result = job.token_inputs.empty() ? backend.embed(job.inputs, job.n_ctx)
                                         : backend.embed_tokens(job.token_inputs, job.n_ctx);
  if (!result) {
    const auto kind = result.error().kind;
    const bool bad =
        kind == llamacpp::EngineErrc::InvalidRequest || kind == llamacpp::EngineErrc::InputTooLarge;
    job.reply.send(
        std::unexpected(WorkerError{llamacpp::engine_error_display(result.error()), std::nullopt, bad}));
    return;
  }
  const auto elapsed = Clock::now() - start;
  const uint64_t elapsed_ms = whole_ms(elapsed);
  const double tps = tokens_per_second(result->total_tokens, seconds(elapsed));
  // Its fields are only formatted when the line is kept: a burst of single
  // embeddings would otherwise pay for text nobody reads.
  if (log::enabled(log::Level::Info, kInfer)) {
    log::info(kInfer, "嵌入完成",
              {{"model", model},
               {"prompt_tokens", std::to_string(result->total_tokens)},
               {"throughput_tok_per_s", fmt::format("{}", tps)},
               {"load_ms", std::to_string(*loaded)},
               {"elapsed_ms", std::to_string(elapsed_ms)}});
  }
  EmbedReply reply;
  reply.timings.tok_per_s = tps;
  reply.timings.elapsed_ms = elapsed_ms;
  reply.timings.load_ms = *loaded;
  reply.vectors = std::move(result->vectors);
  reply.model = model;
  reply.prompt_tokens = result->total_tokens;
  job.reply.send(std::move(reply));
  record_speed(core.env, model, tps, std::nullopt);
}

void run_ocr(WorkerCore& core, OcrJob& job) {
  if (job.reply.receiver_gone()) return;
  auto loaded = ensure_model_for_job(core, job.model, "ocr", core.default_id);
  if (!loaded) {
    job.reply.send(std::unexpected(loaded.error()));
    return;
  }
  const llamacpp::CancelCheck cancel = [&job] { return job.reply.receiver_gone(); };
  auto output = core.resident->backend->ocr(job.image, job.max_output_tokens, job.n_ctx, cancel);
  if (!output && output.error().kind == llamacpp::EngineErrc::Cancelled) {
    log::info(kInfer, "请求方已离开，识别中途停止", {{"model", core.resident->id}});
    return;
  }
  if (job.reply.receiver_gone()) return;
  if (!output) {
    job.reply.send(std::unexpected(worker_error_with_code(output.error())));
    return;
  }
  job.reply.send(finish_recognition(core.env, "识别完成", core.resident->id, std::move(*output), *loaded));
}

void run_unload(WorkerCore& core, UnloadJob& job) {
  core.resident.reset();
  cli::clear_last_load_error();
  job.reply.send(std::monostate{});
}

void run_load(WorkerCore& core, LoadJob& job) {
  auto loaded = resolve_and_load(core, job.model);
  if (loaded) {
    job.reply.send({});
  } else {
    job.reply.send(std::unexpected(friendly_backend_error_message(loaded.error())));
  }
}

}  // namespace

void run_worker_job(WorkerCore& core, WorkerJob& job) {
  std::visit(
      [&core](auto& j) {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, ChatJob>) {
          run_chat(core, j);
        } else if constexpr (std::is_same_v<J, CountTokensJob>) {
          run_count_tokens(core, j);
        } else if constexpr (std::is_same_v<J, EmbedJob>) {
          run_embed(core, j);
        } else if constexpr (std::is_same_v<J, OcrJob>) {
          run_ocr(core, j);
        } else if constexpr (std::is_same_v<J, AsrJob>) {
          run_asr(core, j);
        } else if constexpr (std::is_same_v<J, DiarizeJob>) {
          run_diarize(core, j);
        } else if constexpr (std::is_same_v<J, UnloadJob>) {
          run_unload(core, j);
        } else {
          run_load(core, j);
        }
      },
      job);
}

}  // namespace ardvex::serve
