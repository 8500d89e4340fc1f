#include "app/engine_status.hpp"

#include <QTimer>
#include <algorithm>

#include "app/background.hpp"
#include "app/model_routing.hpp"
#include "app/update_frame.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/engine_health.hpp"
#include "serve/engine_queries.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

std::string listed_model_id(const Desktop& desktop, const std::string& engine_id) {
  const auto& models = desktop.library.models;
  if (std::ranges::any_of(models, [&](const ModelEntryView& m) { return m.id == engine_id; }))
    return engine_id;
  for (const ModelEntryView& m : models)
    if (!m.family.empty() && m.family + ":" + m.variant == engine_id) return m.id;
  return engine_id;
}

std::optional<std::uint16_t> own_engine_port(const ServeStatusView& status) {
  if (status.running && status.port) return status.port;
  return std::nullopt;
}

void read_engine_verdict(EngineStatusSnapshot& snapshot, std::uint16_t configured_port) {
  const ServeStatusView status = query_serve_status_json();
  snapshot.unanswered = status.unanswered;
  snapshot.program_problem = status.program_problem;
  snapshot.port_taken = status.port_held_elsewhere;
  const std::optional<std::uint16_t> own = own_engine_port(status);
  snapshot.port = own.value_or(configured_port);
  snapshot.port_is_own = own.has_value();
  snapshot.reachable = own && probe_engine_health(*own, kHealthProbeTimeout);
}

UiNotice port_taken_notice(std::uint16_t port) {
  return UiNotice{"engine.port_taken", {{"port", std::to_string(port)}}, {}, {}};
}

std::string port_taken_text(std::uint16_t port) { return port_taken_notice(port).text(); }

std::optional<UiNotice> port_taken_refusal(const EngineState& engine) {
  if (engine.port_taken && !engine.engine_reachable) return port_taken_notice(*engine.port_taken);
  return std::nullopt;
}

std::optional<UiNotice> engine_request_refusal_notice(const EngineState& engine) {
  if (auto taken = port_taken_refusal(engine)) return taken;
  if (engine.engine_reachable) return std::nullopt;
  if (engine.configured_port_unread) return UiNotice::of("engine.err.port_unknown");
  // Not yet named by this profile's status as its own (before the first
  // verdict, or stopped): whoever listens on the port is not asked, and
  // the answer is the one a stopped engine gives.
  return UiNotice::of("serve.err.unreachable");
}

std::optional<std::string> engine_request_refusal(const EngineState& engine) {
  if (auto refusal = engine_request_refusal_notice(engine)) return refusal->text();
  return std::nullopt;
}

void read_engine_details(EngineStatusSnapshot& snapshot) {
  if (snapshot.unanswered) return;
  snapshot.installed_model_ids = query_installed_models_json();
  const ServeStatusView status = query_serve_status_json();
  snapshot.unanswered = status.unanswered;
  // The verdict again, now that a start or stop has had its effect: only a
  // running engine of this profile is reachable, wherever it listens.
  if (!status.unanswered && !status.program_problem) {
    snapshot.port_taken = status.port_held_elsewhere;
    if (const auto own = own_engine_port(status)) {
      snapshot.port = *own;
      snapshot.port_is_own = true;
    } else {
      snapshot.reachable = false;
      snapshot.port_is_own = false;
    }
  }
  snapshot.loaded_model_id = status.loaded;
  snapshot.load_error_model = status.load_error_model;
  snapshot.on_cpu = status.on_cpu.value_or(false);
  snapshot.degraded = status.degraded;
  snapshot.speed = status.loaded ? query_log_stats_json(*status.loaded) : std::nullopt;
}

EngineStatusSnapshot gather_engine_status(Counter engine_generation, Counter status_sequence,
                                          std::uint16_t configured_port) {
  EngineStatusSnapshot snapshot;
  snapshot.engine_generation = engine_generation;
  snapshot.status_sequence = status_sequence;
  read_engine_verdict(snapshot, configured_port);
  read_engine_details(snapshot);
  if (!snapshot.unanswered) snapshot.recommended_backend = query_recommended_backend_json();
  return snapshot;
}

void apply_engine_status(Frame& frame, EngineStatusSnapshot snapshot) {
  Desktop& desktop = frame.state();
  if (desktop.engine_generation != snapshot.engine_generation) return;
  EngineState& engine = desktop.engine;
  if (snapshot.recommended_backend && !engine.backend_download_busy)
    engine.recommended_backend = std::move(*snapshot.recommended_backend);
  engine.engine_reachable = snapshot.reachable;
  engine.status_known = true;
  // A stopped engine shows the configured port as it is now: a snapshot
  // begun before the saved port was read names the port it was asked with.
  const bool port_named = snapshot.reachable || snapshot.port_is_own || engine.configured_port_unread;
  engine.engine_port = port_named ? snapshot.port : engine.configured_port;
  engine.port_taken = snapshot.reachable ? std::nullopt : snapshot.port_taken;
  engine.status_unanswered = snapshot.unanswered;
  engine.status_problem = std::move(snapshot.program_problem);
  // An engine that answers has nothing left to say about a failed start.
  if (snapshot.reachable) engine.start_error.reset();
  if (desktop.status_sequence == snapshot.status_sequence)
    replace_installed_model_ids(desktop, snapshot.installed_model_ids);
  engine.ready_capability_count = count_ready_capabilities(desktop);
  engine.loaded_model.reset();
  if (snapshot.loaded_model_id) {
    const std::string id = listed_model_id(desktop, *snapshot.loaded_model_id);
    if (const auto found = capability_for_model(desktop, id)) {
      engine.loaded_model = LoadedModel{found->model_id, found->kind};
    } else {
      engine.loaded_model = LoadedModel{id, CapabilityKind::None};
    }
  }
  engine.engine_on_cpu = snapshot.on_cpu;
  if (snapshot.reachable && !snapshot.on_cpu) engine.cpu_run_kinds.clear();
  if (engine.engine_on_cpu && engine.loaded_model && engine.loaded_model->kind != CapabilityKind::None &&
      std::ranges::find(engine.cpu_run_kinds, engine.loaded_model->kind) == engine.cpu_run_kinds.end())
    engine.cpu_run_kinds.push_back(engine.loaded_model->kind);
  engine.load_error_model.reset();
  if (snapshot.load_error_model)
    engine.load_error_model = listed_model_id(desktop, *snapshot.load_error_model);
  engine.engine_degraded = snapshot.degraded;
  engine.loaded_model_speed = snapshot.speed;
  frame.rerender();
}

void spawn_refresh_engine_status(Frame& frame) {
  Desktop& desktop = frame.state();
  if (desktop.engine.status_refresh_running) {
    desktop.engine.status_refresh_wanted = true;
    return;
  }
  desktop.engine.status_refresh_running = true;
  const Counter generation = desktop.engine_generation;
  const Counter sequence = ++desktop.status_sequence;
  const std::uint16_t configured = desktop.engine.configured_port;
  run_in_background(
      frame.owner(),
      [generation, sequence, configured] { return gather_engine_status(generation, sequence, configured); },
      [](Frame& f, EngineStatusSnapshot snapshot) {
        EngineState& engine = f.state().engine;
        engine.status_refresh_running = false;
        apply_engine_status(f, std::move(snapshot));
        if (std::exchange(engine.status_refresh_wanted, false)) spawn_refresh_engine_status(f);
      });
}

}  // namespace ardvex::desktop

namespace ardvex::desktop {

void start_periodic_engine_status(UpdateFrame& frame, std::chrono::milliseconds interval) {
  auto* timer = new QTimer(&frame);
  timer->setObjectName(QStringLiteral("engine-status-timer"));
  timer->setInterval(interval);
  QObject::connect(timer, &QTimer::timeout, &frame, [&frame] {
    frame.update([](Frame& f) {
      if (!f.state().engine.status_refresh_running) spawn_refresh_engine_status(f);
    });
  });
  timer->start();
}

}  // namespace ardvex::desktop
