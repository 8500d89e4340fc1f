#include "app/engine_control.hpp"

#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "app/saved_settings.hpp"
#include "app/update_frame.hpp"
#include "common/work_stop.hpp"
#include "serve/cli_runners.hpp"
#include "serve/cli_time_limits.hpp"
#include "serve/config_queries.hpp"
#include "serve/engine_health.hpp"
#include "serve/engine_start.hpp"

namespace ardvex::desktop {
namespace {

// Probes until the engine's answer equals `wanted`, the retries run out or
// `given_up()` says no answer can come; the last answer. The pause and each
// probe's limit follow the desktop's time scale.
template <class GivenUp>
bool probe_until(std::uint16_t port, bool wanted, int retries, GivenUp given_up) {
  const auto pause = scaled_desktop_interval(kProbePause);
  const auto limit = scaled_desktop_interval(kHealthProbeTimeout);
  bool reachable = probe_engine_health(port, limit);
  // A shutting-down desktop stops asking.
  for (int round = 0; round < retries && reachable != wanted && !work_stop_requested() && !given_up(); ++round) {
    sleep_unless_stopped(pause);
    reachable = probe_engine_health(port, limit);
  }
  return reachable;
}
bool probe_until(std::uint16_t port, bool wanted, int retries) {
  return probe_until(port, wanted, retries, [] { return false; });
}

struct StartResult {
  EngineStatusSnapshot snapshot;
  std::optional<UiNotice> error;
  // The configured port when the start had to read it itself.
  std::optional<std::uint16_t> read_port;
};

// "Engine off：<reason>"; the reason alone names no state of its own. The
// reason is the program's, kept as it gave it.
UiNotice start_failure_notice(std::string reason) {
  return UiNotice::with_detail("engine.stopped", std::move(reason));
}

StartResult run_start(Counter generation, Counter sequence, std::optional<std::uint16_t> known) {
  StartResult result;
  EngineStatusSnapshot& snapshot = result.snapshot;
  snapshot.engine_generation = generation;
  snapshot.status_sequence = sequence;
  // First where things stand, by the program's own answer: a missing
  // program or garbage is named as such, a port another program holds is
  // refused, and an engine that already runs is never started twice.
  read_engine_verdict(snapshot, known.value_or(0));
  if (snapshot.program_problem) {
    result.error = snapshot.program_problem;
    return result;
  }
  // A program that did not answer would not start the engine either.
  if (snapshot.unanswered) {
    result.error = cli_timed_out_notice();
    return result;
  }
  if (snapshot.port_taken) {
    result.error = port_taken_notice(*snapshot.port_taken);
    return result;
  }
  if (!snapshot.reachable) {
    const std::optional<std::uint16_t> port = port_to_start_on(known);
    if (!port) {
      result.error = UiNotice::of("engine.err.port_unread");
      return result;
    }
    if (!known) result.read_port = port;
    snapshot.port = *port;
    const auto log = start_serve_logged(*port);
    if (!log) {
      result.error = cli_start_failure_notice(cli_program_path(), log.error());
    } else {
      // A `serve` that has already said why it failed is not waited for.
      snapshot.reachable =
          probe_until(*port, true, kStartProbeRetries, [&log] { return serve_start_failed(*log); });
      const auto reason = finish_serve_start(*log, snapshot.reachable);
      if (!snapshot.reachable)
        result.error = reason ? start_failure_notice(*reason) : UiNotice::of("serve.err.cli_cannot_start");
    }
  }
  read_engine_details(snapshot);
  return result;
}

EngineStatusSnapshot run_stop(Counter generation, Counter sequence, std::uint16_t configured) {
  EngineStatusSnapshot snapshot;
  snapshot.engine_generation = generation;
  snapshot.status_sequence = sequence;
  const std::optional<std::uint16_t> own = own_engine_port(query_serve_status_json());
  // Its status and a failed start are left to the probe that follows.
  (void)run_child_collect(spawn_cli_detached({"serve", "stop"}), CliRunKind::EngineControl);
  snapshot.port = own.value_or(configured);
  snapshot.port_is_own = own.has_value();
  snapshot.reachable = own && probe_until(*own, false, kStopProbeRetries);
  read_engine_details(snapshot);
  return snapshot;
}

RestartOutcome run_restart(Counter generation, std::uint16_t configured) {
  RestartOutcome outcome;
  outcome.engine_generation = generation;
  if (auto restarted = run_cli_checked({"serve", "restart"}, CliRunKind::EngineControl); !restarted)
    outcome.error = std::move(restarted.error().context);
  const std::optional<std::uint16_t> own = own_engine_port(query_serve_status_json());
  outcome.port = own.value_or(configured);
  outcome.reachable = own && probe_until(*own, true, kStartProbeRetries);
  return outcome;
}

// Both raise the counters before their task starts.
std::pair<Counter, Counter> begin_engine_request(Desktop& desktop) {
  return {++desktop.engine_generation, ++desktop.status_sequence};
}

}  // namespace

std::optional<std::uint16_t> port_to_start_on(std::optional<std::uint16_t> known) {
  if (known) return known;
  return query_serve_port_json(cli_time_limit(CliRunKind::Query));
}

std::optional<std::uint16_t> known_configured_port(const EngineState& engine) {
  if (engine.configured_port_unread) return std::nullopt;
  return engine.configured_port;
}

void spawn_start_engine(Frame& frame) {
  Desktop& desktop = frame.state();
  EngineState& engine = desktop.engine;
  if (engine.start_busy) return;
  // Another program on the port: refused at once, with what to do.
  if (const auto refusal = port_taken_refusal(engine)) {
    engine.start_error = *refusal;
    frame.rerender();
    return;
  }
  const auto [generation, sequence] = begin_engine_request(desktop);
  engine.start_busy = true;
  engine.start_error.reset();
  frame.rerender();
  const std::optional<std::uint16_t> known = known_configured_port(engine);
  // On a thread of its own: hung queries in their lane never hold it up.
  run_long_in_background(
      frame.owner(), [generation, sequence, known] { return run_start(generation, sequence, known); },
      [](Frame& f, StartResult result) {
        f.state().engine.start_busy = false;
        f.rerender();
        if (result.read_port) apply_saved_settings(f, SavedSettingsReading{.port = result.read_port});
        if (f.state().engine_generation != result.snapshot.engine_generation) return;
        f.state().engine.start_error = std::move(result.error);
        // Nothing was started or probed without a port.
        if (result.snapshot.port != 0) apply_engine_status(f, std::move(result.snapshot));
      });
}

void spawn_stop_engine(Frame& frame) {
  Desktop& desktop = frame.state();
  const auto [generation, sequence] = begin_engine_request(desktop);
  desktop.engine.start_error.reset();
  frame.rerender();
  const std::uint16_t configured = desktop.engine.configured_port;
  run_in_background(
      frame.owner(),
      [generation, sequence, configured] { return run_stop(generation, sequence, configured); },
      [](Frame& f, EngineStatusSnapshot snapshot) { apply_engine_status(f, std::move(snapshot)); });
}

void spawn_restart_engine(Frame& frame) {
  Desktop& desktop = frame.state();
  if (desktop.engine.restart_busy) return;
  desktop.engine.restart_busy = true;
  desktop.engine.restart_error.reset();
  const Counter generation = ++desktop.engine_generation;
  frame.rerender();
  const std::uint16_t configured = desktop.engine.configured_port;
  run_in_background(
      frame.owner(), [generation, configured] { return run_restart(generation, configured); },
      [](Frame& f, RestartOutcome outcome) { apply_restart_result(f, std::move(outcome)); });
}

void apply_restart_result(Frame& frame, RestartOutcome outcome) {
  Desktop& desktop = frame.state();
  EngineState& engine = desktop.engine;
  engine.restart_busy = false;
  frame.rerender();
  if (desktop.engine_generation != outcome.engine_generation) return;
  const bool clean = !outcome.error && outcome.reachable;
  engine.restart_error = std::move(outcome.error);
  engine.engine_reachable = outcome.reachable;
  if (outcome.reachable) engine.engine_port = outcome.port;
  if (clean) engine.engine_degraded = false;
  spawn_refresh_engine_status(frame);
}

}  // namespace ardvex::desktop
