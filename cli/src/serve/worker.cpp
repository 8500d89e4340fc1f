#include "serve/worker.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cmath>

#include "ardvex/common/logging.hpp"
#include "serve/worker/timings.hpp"

namespace ardvex::serve {

namespace {

constexpr std::string_view kWorkerTarget = "ardvex::serve::worker";
constexpr std::string_view kPreloadFailed = "预加载模型 {} 失败（将按请求按需加载）: {}";

bool counts_as_activity(const WorkerJob& job) {
  return !std::holds_alternative<DiarizeJob>(job) && !std::holds_alternative<UnloadJob>(job);
}

std::string opt_text(const std::optional<double>& v) {
  return v ? fmt::format("{}", *v) : std::string("none");
}

}  // namespace

WorkerError worker_error_with_code(const llamacpp::EngineError& error) {
  WorkerError out;
  out.message = llamacpp::engine_error_display(error);
  out.bad_request =
      error.kind == llamacpp::EngineErrc::InvalidRequest || error.kind == llamacpp::EngineErrc::InputTooLarge;
  if (error.kind == llamacpp::EngineErrc::InputTooLarge) out.code = std::string(kInputTooLargeCode);
  return out;
}

std::optional<uint64_t> prompt_tokens_of(const ChatEvent& event) {
  if (const auto* started = std::get_if<ChatStarted>(&event)) return started->prompt_tokens;
  if (const auto* done = std::get_if<ChatDone>(&event)) return done->prompt_tokens;
  return std::nullopt;
}

std::optional<std::string> serving_model_of(const ChatEvent& event) {
  if (const auto* started = std::get_if<ChatStarted>(&event)) return started->model;
  if (const auto* done = std::get_if<ChatDone>(&event)) return done->model;
  return std::nullopt;
}

nlohmann::json generation_timings_json(const GenerationTimings& t) {
  auto opt = [](const auto& v) -> nlohmann::json {
    if (v) return *v;
    return nullptr;
  };
  nlohmann::json out = nlohmann::json::object();
  out["decode_tok_per_s"] = opt(t.decode_tok_per_s);
  out["elapsed_ms"] = t.elapsed_ms;
  out["load_ms"] = t.load_ms;
  out["prefill_tok_per_s"] = opt(t.prefill_tok_per_s);
  out["tok_per_s"] = t.tok_per_s;
  out["ttft_ms"] = opt(t.ttft_ms);
  return out;
}

std::optional<std::string_view> job_kind_name(const WorkerJob& job) {
  static constexpr std::string_view kNames[] = {"chat", "count_tokens", "embed", "asr",
                                                "ocr",  "diarize",      "",      "load"};
  if (std::holds_alternative<UnloadJob>(job)) return std::nullopt;
  return kNames[job.index()];
}

std::optional<std::string> job_requested_model(const WorkerJob& job) {
  return std::visit(
      [](const auto& j) -> std::optional<std::string> {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, UnloadJob>) {
          return std::nullopt;
        } else {
          return j.model;
        }
      },
      job);
}

std::string_view task_name(Task task) {
  switch (task) {
    case Task::Chat:
      return "chat";
    case Task::Ocr:
      return "ocr";
    case Task::Embed:
      return "embed";
    case Task::Asr:
      return "asr";
    case Task::Translate:
      break;
  }
  return "translate";
}

std::expected<Task, std::string> parse_task(std::string_view name) {
  for (Task t : {Task::Chat, Task::Ocr, Task::Embed, Task::Asr, Task::Translate}) {
    if (task_name(t) == name) return t;
  }
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `chat`, `ocr`, `embed`, `asr`, `translate`", name));
}

double round_one_decimal(double value) {
  return std::round(value * 10.0) / 10.0;
}

std::optional<double> decode_rate(uint64_t completion_tokens, uint64_t elapsed_ms,
                                  std::optional<uint64_t> first_piece_ms) {
  if (!first_piece_ms || elapsed_ms <= *first_piece_ms || completion_tokens < 2) return std::nullopt;
  const double secs = static_cast<double>(elapsed_ms - *first_piece_ms) / 1000.0;
  return round_one_decimal(static_cast<double>(completion_tokens - 1) / secs);
}

std::optional<double> prefill_rate(uint64_t prompt_tokens, std::optional<uint64_t> first_piece_ms,
                                   uint64_t reused_tokens) {
  if (reused_tokens != 0 || prompt_tokens == 0 || !first_piece_ms || *first_piece_ms == 0)
    return std::nullopt;
  return round_one_decimal(static_cast<double>(prompt_tokens) /
                           (static_cast<double>(*first_piece_ms) / 1000.0));
}

double tokens_per_second(uint64_t tokens, double elapsed_secs) {
  if (!(elapsed_secs > 0.0)) return 0.0;
  return round_one_decimal(static_cast<double>(tokens) / elapsed_secs);
}

RecognitionReply finish_recognition(const WorkerEnv& env, std::string_view message, const std::string& model,
                                    llamacpp::MultimodalOutput output, uint64_t load_ms) {
  const double tps =
      tokens_per_second(output.generated_tokens, static_cast<double>(output.total_ms) / 1000.0);
  const auto decode = decode_rate(output.generated_tokens, output.total_ms, output.first_token_ms);
  log::info(
      "ardvex::infer", message,
      {{"model", model},
       {"completion_tokens", std::to_string(output.generated_tokens)},
       {"tok_per_s", fmt::format("{}", tps)},
       {"decode_tok_per_s", opt_text(decode)},
       {"ttft_ms", output.first_token_ms ? std::to_string(*output.first_token_ms) : std::string("none")},
       {"load_ms", std::to_string(load_ms)},
       {"elapsed_ms", std::to_string(output.total_ms)}});
  if (env.record_speed_sample && std::isfinite(tps) && tps > 0.0) env.record_speed_sample(model, tps, decode);
  RecognitionReply reply;
  reply.timings.decode_tok_per_s = decode;
  reply.timings.ttft_ms = output.first_token_ms;
  reply.timings.tok_per_s = tps;
  reply.timings.elapsed_ms = output.total_ms;
  reply.timings.load_ms = load_ms;
  reply.text = std::move(output.text);
  reply.model = model;
  reply.language = std::move(output.language);
  reply.architecture = std::move(output.architecture);
  return reply;
}

namespace {

// The next job, or nothing once the channel is closed. A worker that has
// waited kIdleBeforeFlush for one first writes the samples held back.
std::optional<WorkerJob> next_job(JobReceiver& receiver, const WorkerEnv& env) {
  if (env.flush_samples) {
    std::optional<WorkerJob> job;
    const RecvStatus status = receiver.recv_for(kIdleBeforeFlush, job);
    if (status != RecvStatus::Timeout) return job;
    env.flush_samples();
  }
  return receiver.recv();
}

}  // namespace

void run_inference_worker(JobReceiver receiver, std::optional<std::string> initial_model,
                          ActivityTime& activity, LoadedModelSlot& slot, WorkerEnv env) {
  WorkerCore core;
  core.env = with_default_services(std::move(env));
  core.slot = &slot;

  core.own_id = initial_model;
  if (initial_model) {
    set_in_flight_job(InFlightJob{"preload", initial_model, core.env.now_ms(), 0});
    auto loaded = resolve_and_load(core, *initial_model);
    set_in_flight_job(std::nullopt);
    if (loaded) {
      activity.store(core.env.now_ms());
    } else {
      log::error(kWorkerTarget, fmt::format(fmt::runtime(kPreloadFailed), *initial_model, loaded.error()));
    }
    if (core.resident) core.default_id = core.resident->id;
  }
  set_resident_model_and_publish_status(core);

  while (auto job = next_job(receiver, core.env)) {
    if (counts_as_activity(*job)) activity.store(core.env.now_ms());
    const auto kind = job_kind_name(*job);
    if (kind)
      set_in_flight_job(
          InFlightJob{std::string(*kind), job_requested_model(*job), core.env.now_ms(), receiver.len()});
    run_worker_job(core, *job);
    if (core.resident) core.default_id = core.resident->id;
    set_resident_model_and_publish_status(core);
    if (kind) set_in_flight_job(std::nullopt);
    job.reset();  // drops the reply sender
    // Only when nothing waits, so that no job is held up by it.
    if (core.resident && receiver.len() == 0) core.resident->backend->idle();
  }
  if (core.env.flush_samples) core.env.flush_samples();
  core.resident.reset();
}

std::thread spawn_inference_worker(JobReceiver receiver, std::optional<std::string> initial_model,
                                   ActivityTime& activity, LoadedModelSlot& slot, WorkerEnv env) {
  return std::thread([receiver = std::move(receiver), initial_model = std::move(initial_model), &activity,
                      &slot, env = std::move(env)]() mutable {
    pthread_setname_np(pthread_self(), "infer-worker");
    run_inference_worker(std::move(receiver), std::move(initial_model), activity, slot, std::move(env));
  });
}

}  // namespace ardvex::serve
