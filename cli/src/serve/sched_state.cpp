#include "serve/sched_state.hpp"

#include <chrono>
#include <mutex>

namespace ardvex::serve {
namespace {

std::mutex g_sched_mu;
SchedState g_sched;
std::mutex g_status_mu;
std::optional<RunnerStatus> g_status;

constexpr uint64_t kHourMs = 3'600'000;

}  // namespace

uint64_t unix_millis_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void set_sched_current(std::string_view ability, std::optional<std::string> model, uint64_t queue_len) {
  SchedJob job{std::string(ability), std::move(model), unix_millis_now()};
  std::lock_guard lock(g_sched_mu);
  g_sched.current = std::move(job);
  g_sched.queue_len = queue_len;
}

void set_sched_loading(std::optional<std::string> model) {
  std::lock_guard lock(g_sched_mu);
  g_sched.loading = std::move(model);
}

void clear_sched() {
  std::lock_guard lock(g_sched_mu);
  g_sched.current.reset();
  g_sched.loading.reset();
}

SchedState snapshot_worker_schedule() {
  std::lock_guard lock(g_sched_mu);
  return g_sched;
}

void publish_loaded_model_status(RunnerStatus status) {
  std::lock_guard lock(g_status_mu);
  g_status = std::move(status);
}

std::optional<RunnerStatus> snapshot_loaded_model_status() {
  std::lock_guard lock(g_status_mu);
  return g_status;
}

std::optional<uint64_t> ability_deadline_secs(std::string_view ability) {
  if (ability == "asr") return 480;
  if (ability == "ocr") return 900;
  if (ability == "embed") return 1800;
  if (ability == "diarize") return 2100;
  return std::nullopt;
}

bool is_job_wedged(std::string_view ability, uint64_t since_ms, bool loading, uint64_t now_ms) {
  const uint64_t age = now_ms > since_ms ? now_ms - since_ms : 0;
  if (ability == "preload") return age > kHourMs;
  const auto deadline = ability_deadline_secs(ability);
  if (!deadline) return false;
  const uint64_t limit = loading ? kHourMs : *deadline * 1000 + 120'000;
  return age > limit;
}

}  // namespace ardvex::serve
