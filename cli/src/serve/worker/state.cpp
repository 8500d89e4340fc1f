#include "serve/worker/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/unix_time.hpp"
namespace ardvex::serve {

namespace {

struct Schedule {
  std::mutex mutex;
  SchedState state;
};

Schedule& schedule() {
  static Schedule s;
  return s;
}

struct StatusSlot {
  std::mutex mutex;
  std::optional<RunnerStatus> status;
};

StatusSlot& status_slot() {
  static StatusSlot s;
  return s;
}

bool is_chat_like(std::string_view kind) {
  return kind == "chat" || kind == "count_tokens";
}

}  // namespace

uint64_t now_unix_millis() {
  return cli::now_unix_millis();
}

SchedState snapshot_worker_schedule() {
  std::lock_guard lock(schedule().mutex);
  return schedule().state;
}

void set_in_flight_job(std::optional<InFlightJob> job) {
  std::lock_guard lock(schedule().mutex);
  if (job) schedule().state.queue_len = job->queued;
  schedule().state.job = std::move(job);
  schedule().state.loaded_at_ms.reset();
  schedule().state.last_step_ms.reset();
}

void set_loading_model(std::optional<std::string> id, uint64_t now_ms) {
  std::lock_guard lock(schedule().mutex);
  auto& s = schedule().state;
  if (!id && s.loading) s.loaded_at_ms = now_ms;
  s.loading = std::move(id);
  s.loading_since_ms.reset();
}

void mark_load_started(uint64_t now_ms) {
  std::lock_guard lock(schedule().mutex);
  schedule().state.loading_since_ms = now_ms;
}

void mark_job_step(uint64_t now_ms) {
  std::lock_guard lock(schedule().mutex);
  schedule().state.last_step_ms = now_ms;
}

std::optional<RunnerStatus> snapshot_loaded_model_status() {
  std::lock_guard lock(status_slot().mutex);
  return status_slot().status;
}

void store_runner_status(RunnerStatus status) {
  std::lock_guard lock(status_slot().mutex);
  status_slot().status = std::move(status);
}

std::optional<uint64_t> ability_deadline_secs(std::string_view ability) {
  if (ability == "asr") return 480;
  if (ability == "ocr") return 900;
  if (ability == "embed") return 1800;
  if (ability == "diarize") return 2100;
  return std::nullopt;
}

std::optional<uint64_t> job_deadline_secs(std::string_view kind, const WedgeLimits& limits) {
  if (is_chat_like(kind)) return limits.chat_deadline_secs;
  return ability_deadline_secs(kind);
}

std::optional<std::string> worker_wedge_reason(const SchedState& state, uint64_t now_ms,
                                               const WedgeLimits& limits) {
  auto elapsed_secs = [now_ms](uint64_t since) { return now_ms > since ? (now_ms - since) / 1000 : 0; };
  if (state.loading) {
    // Downloading (no load start yet) is never a wedge; a load is, after an hour.
    if (state.loading_since_ms && elapsed_secs(*state.loading_since_ms) > kLoadWatchdogSecs) {
      return fmt::format("加载模型 {} 超过 {} 秒未完成", *state.loading, kLoadWatchdogSecs);
    }
    return std::nullopt;
  }
  if (!state.job) return std::nullopt;
  const auto deadline = job_deadline_secs(state.job->kind, limits);
  if (!deadline) return std::nullopt;
  const uint64_t limit = *deadline + limits.grace_secs;
  const bool chat_like = is_chat_like(state.job->kind);
  uint64_t since = std::max(state.job->started_ms, state.loaded_at_ms.value_or(0));
  if (chat_like) since = std::max(since, state.last_step_ms.value_or(0));
  if (elapsed_secs(since) <= limit) return std::nullopt;
  return fmt::format(fmt::runtime(chat_like ? "{} 任务超过 {} 秒没有进展" : "{} 任务运行超过 {} 秒"),
                     state.job->kind, limit);
}

}  // namespace ardvex::serve
