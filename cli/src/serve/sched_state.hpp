// The runner's process-wide records of what the inference worker does: the
// job in flight and the model being loaded (SchedState), and which model is
// resident (RunnerStatus). The worker writes them; the admin routes and the
// wedge watch read copies. Each record has its own lock, held only to copy
// or assign. Also the per-ability deadlines and the wedge rule built on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::serve {

struct SchedJob {
  std::string ability;  // "preload", "load", "chat", "count_tokens", "embed", "asr", "ocr", "diarize"
  std::optional<std::string> model;
  uint64_t since_ms = 0;

  bool operator==(const SchedJob&) const = default;
};

struct SchedState {
  std::optional<std::string> loading;
  std::optional<SchedJob> current;
  uint64_t queue_len = 0;

  bool operator==(const SchedState&) const = default;
};

void set_sched_current(std::string_view ability, std::optional<std::string> model, uint64_t queue_len);
void set_sched_loading(std::optional<std::string> model);
void clear_sched();
SchedState snapshot_worker_schedule();

struct RunnerStatus {
  std::optional<std::string> loaded;
  std::optional<std::string> backend;
  bool on_cpu = false;

  bool operator==(const RunnerStatus&) const = default;
};

void publish_loaded_model_status(RunnerStatus status);
// Nothing until the worker first published.
std::optional<RunnerStatus> snapshot_loaded_model_status();

// Server-side deadline of an ability in seconds (asr, ocr, embed, diarize).
std::optional<uint64_t> ability_deadline_secs(std::string_view ability);

// A job far past its ability's deadline has lost its client and holds the
// single worker: one hour for a preload or while a load runs, deadline plus
// 120 s otherwise; abilities without a deadline never count.
bool is_job_wedged(std::string_view ability, uint64_t since_ms, bool loading, uint64_t now_ms);

uint64_t unix_millis_now();

}  // namespace ardvex::serve
