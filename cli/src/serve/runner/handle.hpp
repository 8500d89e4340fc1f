// The runner child as the front process sees it: starting it (same program,
// `__runner`, ARDVEX_PARENT_PID and the shared secret in its environment,
// stdout piped) and reading its ready
// line on the thread "runner-handshake"; the shared RunnerHandle with the
// current loopback port and the stopping/degraded flags; the supervisor
// thread that polls the runner's /health, kills a wedged runner, respawns a
// dead one and marks the engine degraded when runners keep dying; the
// readiness wait of the front; and the stop, after which no runner is ever
// started again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "serve/error.hpp"
#include "serve/proxy/upstream_pool.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kRunnerReadyPrefix = "ARDVEX_RUNNER_READY ";
inline constexpr const char* kParentPidEnv = "ARDVEX_PARENT_PID";
inline constexpr std::chrono::seconds kHandshakeLimit{30};
inline constexpr std::chrono::seconds kReadyWaitLimit{15};

// ARDVEX_SERVE_TIME_SCALE (a positive factor, read at every call) shortens
// or stretches the front's waits on its runner together: the wait for a
// first runner to answer (kReadyWaitLimit), the supervisor's pause between
// health probes and each probe's limits, and the pauses before a respawn;
// so that a test can wait out a hung or dying runner without a long real wait.
inline constexpr const char* kServeTimeScaleEnv = "ARDVEX_SERVE_TIME_SCALE";
std::chrono::milliseconds scaled_serve_interval(std::chrono::milliseconds interval);

// "引擎启动异常（15s 未就绪），请重启后重试。" for the scaled kReadyWaitLimit
// (whole seconds, rounded up).
std::string runner_never_healthy_text();

struct RunnerHandle {
  RunnerHandle() = default;
  RunnerHandle(const RunnerHandle&) = delete;
  RunnerHandle& operator=(const RunnerHandle&) = delete;
  // The last holder letting go stops the runner.
  ~RunnerHandle();

  std::optional<std::string> start_model() const;
  void set_start_model(std::optional<std::string> model);
  // A load of the start model succeeded: runner deaths before now say
  // nothing against that model, so the next replacement starts with it.
  void note_start_model_loaded();
  std::chrono::steady_clock::time_point start_model_loaded_at() const;

  // Shared with every runner of this serve run (respawns included), so a
  // request never pairs a new port with an old secret. Fixed at creation.
  std::string secret;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> degraded{false};
  // The relay's idle keep-alive connections to the runner; shared so that an
  // answer still streaming can hand its connection back.
  std::shared_ptr<UpstreamPool> connections = std::make_shared<UpstreamPool>();

  mutable std::mutex model_mu;
  std::optional<std::string> start_model_value;
  std::chrono::steady_clock::time_point start_model_loaded{};
  std::mutex child_mu;
  std::optional<platform::ChildProcess> child;
};

// The port of a ready line, or nothing for any other line.
std::optional<uint16_t> parse_runner_ready_line(std::string_view line);

struct StartedRunner {
  platform::ChildProcess child;
  uint16_t port = 0;
};

// The command line after the program: `__runner` [--model <id>].
std::vector<std::string> runner_arguments(const std::optional<std::string>& model);

ServeResult<StartedRunner> spawn_runner_child(const std::optional<std::string>& model,
                                              const std::string& secret);

// Starts the first runner and the supervisor thread; makes the shared secret.
ServeResult<std::shared_ptr<RunnerHandle>> spawn_runner_supervisor(const std::optional<std::string>& model);

// Marks the handle stopping, then kills and reaps the runner. Idempotent.
void shutdown_runner(RunnerHandle& handle);

// One probe of the runner: connect 500 ms, whole answer within 800 ms.
bool probe_runner_health(uint16_t port, std::string_view secret);
// Probes the handle's current port every 100 ms until healthy or `limit` passed.
bool wait_runner_ready(const RunnerHandle& handle, std::chrono::milliseconds limit);

// After 3 s: removes the pid file (when still ours) and endpoint.json and
// ends the process with status 0, so a drain that never ends cannot keep
// the port. Started once a stop was requested.
void spawn_shutdown_watchdog_thread();

}  // namespace ardvex::serve
