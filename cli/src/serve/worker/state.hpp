// The records the inference worker keeps up to date for other threads: the
// schedule (the job in flight and the model being loaded), the runner's
// loaded-model status, the loaded-model slot and the activity time; plus the
// server-side deadlines of the abilities and the wedge check built on them.
//
// Invariants: each record has its own mutex, held only to copy a value in or
// out, and no code holds two at once; readers always get copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::serve {

// Milliseconds since the Unix epoch; 0 when the clock reads before it.
uint64_t now_unix_millis();

struct InFlightJob {
  std::string kind;                  // the job kind name, or "preload"
  std::optional<std::string> model;  // as the job named it
  uint64_t started_ms = 0;
  uint64_t queued = 0;  // jobs still waiting when it was taken; 0 for a preload

  bool operator==(const InFlightJob&) const = default;
};

struct SchedState {
  std::optional<InFlightJob> job;
  std::optional<std::string> loading;  // canonical id of a model being loaded
  // When the load itself began, after its files were found or downloaded;
  // the load watchdog counts from here, so a long download never trips it.
  std::optional<uint64_t> loading_since_ms;
  // When the last load of the job in flight ended; the job's deadline counts
  // from the later of this and the job's start.
  std::optional<uint64_t> loaded_at_ms;
  // When the job in flight last made progress (a batch of the prompt
  // evaluated, a token decoded, a piece of media encoded).
  std::optional<uint64_t> last_step_ms;
  // Jobs still waiting when the latest job was taken; kept once it ends.
  uint64_t queue_len = 0;

  bool operator==(const SchedState&) const = default;
};

SchedState snapshot_worker_schedule();
void set_in_flight_job(std::optional<InFlightJob> job);
void set_loading_model(std::optional<std::string> id, uint64_t now_ms);
// Marks the start of the load proper (files present).
void mark_load_started(uint64_t now_ms);
// Notes that the job in flight made progress.
void mark_job_step(uint64_t now_ms);

struct RunnerStatus {
  std::optional<std::string> model;
  std::optional<std::string> engine;
  bool on_cpu = false;

  bool operator==(const RunnerStatus&) const = default;
};

// Nothing until the worker first published.
std::optional<RunnerStatus> snapshot_loaded_model_status();
void store_runner_status(RunnerStatus status);

// The id of the resident model, shared with the server state.
struct LoadedModelSlot {
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex);
    return id;
  }
  void set(std::optional<std::string> value) {
    std::lock_guard lock(mutex);
    id = std::move(value);
  }
  mutable std::mutex mutex;
  std::optional<std::string> id;
};

// Milliseconds since the Unix epoch of the last job that used the model.
using ActivityTime = std::atomic<uint64_t>;

// asr 480, ocr 900, embed 1800, diarize 2100; nothing for other names.
std::optional<uint64_t> ability_deadline_secs(std::string_view ability);

// Chat-style jobs have no deadline for their clients: an answer may stream
// for hours on a slow CPU. A generation that hangs must still be noticed, so
// they count as wedged only after this long without a step.
inline constexpr uint64_t kDefaultChatDeadlineSecs = 30 * 60;
inline constexpr uint64_t kWedgeGraceSecs = 120;
inline constexpr uint64_t kLoadWatchdogSecs = 60 * 60;

struct WedgeLimits {
  uint64_t chat_deadline_secs = kDefaultChatDeadlineSecs;
  uint64_t grace_secs = kWedgeGraceSecs;
};

// The deadline the wedge check applies to a job kind: the ability's, the chat
// limit for "chat" and "count_tokens", nothing for preload and load.
std::optional<uint64_t> job_deadline_secs(std::string_view kind, const WedgeLimits& limits);

// Why the worker counts as wedged at `now_ms`, or nothing: a load running
// longer than an hour; an ability job past its deadline plus the grace
// (its client has had a 504 by then); a chat-style job that has gone its
// limit plus the grace without a step.
std::optional<std::string> worker_wedge_reason(const SchedState& state, uint64_t now_ms,
                                               const WedgeLimits& limits);

}  // namespace ardvex::serve
