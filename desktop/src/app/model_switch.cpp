#include "app/model_switch.hpp"

#include "app/appearance.hpp"
#include "app/background.hpp"
#include "app/engine_control.hpp"
#include "app/engine_status.hpp"
#include "app/model_routing.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "serve/cli_runners.hpp"
#include "serve/config_queries.hpp"
#include "serve/engine_health.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

bool is_own_model_path(const Desktop& desktop, const std::string& model_id) {
  const auto has_path = [&](const std::vector<OwnModelView>& models) {
    return std::ranges::any_of(models, [&](const OwnModelView& m) { return m.path == model_id; });
  };
  return has_path(desktop.library.custom_models) || has_path(desktop.library.imported_models);
}

// Whether `model_id` is the catalog's own default for the kind: the first
// plain (neither derived nor companion) model listed for it.
bool is_catalog_default(const Desktop& desktop, CapabilityKind kind, const std::string& model_id) {
  for (const ModelEntryView& entry : desktop.library.models) {
    if (!capability_matches_name(kind, entry.category) || entry.derived || entry.companion) continue;
    return entry.id == model_id;
  }
  return false;
}

bool stores_engine_default(CapabilityKind kind) {
  return !capability_names(kind).engine_key.empty();
}

void poll_sched_once(QPointer<UpdateFrame> frame) {
  if (!frame) return;
  run_in_background(
      *frame, [] { return query_engine_sched_json(); },
      [](Frame& f, std::optional<EngineSchedView> reading) {
        if (!apply_sched_reading(f, std::move(reading))) return;
        QPointer<UpdateFrame> weak(&f.owner());
        f.host().start_timer(kSchedPollInterval, [weak] { poll_sched_once(weak); });
      });
}

}  // namespace

CapabilityTab capability_tab_of(CapabilityKind kind) {
  const auto value = static_cast<std::uint8_t>(kind);
  return value <= 5 ? static_cast<CapabilityTab>(value) : CapabilityTab::Translate;
}

void set_capability_model(Frame& frame, CapabilityKind kind, std::string model_id) {
  const Desktop& desktop = frame.state();
  const bool same = model_for_capability(desktop, kind) == model_id;
  if (!same && desktop.engine.pending_switch_model) return;
  switch_capability_model(frame, kind, std::move(model_id));
  refresh_page_data(frame, DesktopPage::capability(capability_tab_of(kind)));
}

void switch_capability_model(Frame& frame, CapabilityKind kind, std::string model_id) {
  Desktop& desktop = frame.state();
  EngineState& engine = desktop.engine;
  if (engine.pending_switch_model) return;
  if (model_for_capability(desktop, kind) == model_id) return;
  if (stores_engine_default(kind) && is_own_model_path(desktop, model_id)) {
    engine.switch_notice = std::string(kEngineDefaultRefusal);
    engine.switch_notice_capability = kind;
    frame.rerender();
    return;
  }
  engine.switch_notice.reset();
  engine.switch_notice_capability = CapabilityKind::None;
  engine.pending_switch_model = model_id;
  engine.pending_switch_capability = kind;
  desktop.library.open_menu_key.reset();
  frame.rerender();

  const bool catalog_default = is_catalog_default(desktop, kind, model_id);
  const std::string engine_key(capability_names(kind).engine_key);
  const std::optional<std::uint16_t> configured = known_configured_port(engine);
  run_in_background(
      frame.owner(),
      [model_id, engine_key, catalog_default, configured] {
        return ensure_engine_and_load_model(model_id, engine_key, catalog_default, configured);
      },
      [kind, model_id, catalog_default](Frame& f, ModelSwitchResult result) {
        apply_model_switch_result(f, kind, model_id, catalog_default, std::move(result));
      });
}

ModelSwitchResult ensure_engine_and_load_model(const std::string& model_id, std::string_view engine_key,
                                               bool catalog_default,
                                               std::optional<std::uint16_t> known_port) {
  const std::optional<std::uint16_t> configured = port_to_start_on(known_port);
  if (!configured)
    return ModelSwitchResult{.load_error = std::string(translate_ui_key("engine.err.port_unread"))};
  const std::uint16_t configured_port = *configured;
  const ServeStatusView status = query_serve_status_json();
  // Another program on the port is neither started over nor asked to load.
  if (status.port_held_elsewhere)
    return ModelSwitchResult{.load_error = port_taken_text(*status.port_held_elsewhere)};
  const std::optional<std::uint16_t> own = own_engine_port(status);
  if (!own || !probe_engine_health(*own, kHealthProbeTimeout)) {
    start_serve_process(configured_port);
    for (int round = 0; round < kSwitchProbeRetries && !work_stop_requested(); ++round) {
      sleep_unless_stopped(kSwitchProbePause);
      if (probe_engine_health(configured_port, kHealthProbeTimeout)) break;
    }
  }
  ModelSwitchResult result;
  if (auto loaded = run_cli_checked({"serve", "load", "--", model_id}, CliRunKind::EngineControl); !loaded) {
    result.load_error = std::move(loaded.error().context);
    return result;
  }
  if (engine_key.empty()) return result;
  const auto value = catalog_default ? std::nullopt : std::optional<std::string>(model_id);
  if (auto written = set_default_model_cli(std::string(engine_key), value); written) {
    result.default_write = ModelSwitchResult::DefaultWrite::Written;
  } else {
    result.default_write = ModelSwitchResult::DefaultWrite::Failed;
    result.write_error = written.error().context;
  }
  return result;
}

void apply_model_switch_result(Frame& frame, CapabilityKind kind, const std::string& model_id,
                               bool catalog_default, ModelSwitchResult result) {
  Desktop& desktop = frame.state();
  EngineState& engine = desktop.engine;
  engine.pending_switch_model.reset();
  engine.pending_switch_capability = CapabilityKind::None;
  const CapabilityNames names = capability_names(kind);
  const std::string tab_key(names.tab_key);
  if (result.load_error) {
    engine.switch_notice = std::move(result.load_error);
  } else if (!stores_engine_default(kind)) {
    if (catalog_default) {
      desktop.settings.model_overrides.erase(tab_key);
    } else {
      desktop.settings.model_overrides[tab_key] = model_id;
    }
    persist_desktop_prefs(frame);
  } else if (result.default_write == ModelSwitchResult::DefaultWrite::Written) {
    const std::string engine_key(names.engine_key);
    if (catalog_default) {
      engine.engine_default_models.erase(engine_key);
    } else {
      engine.engine_default_models[engine_key] = model_id;
    }
    desktop.settings.model_overrides.erase(tab_key);
    persist_desktop_prefs(frame);
  } else {
    engine.switch_notice = std::move(result.write_error);
  }
  engine.switch_notice_capability = engine.switch_notice ? kind : CapabilityKind::None;
  engine.ready_capability_count = count_ready_capabilities(desktop);
  // Status reads started before the switch no longer tell the truth.
  ++desktop.engine_generation;
  frame.rerender();
  spawn_refresh_engine_status(frame);
}

void start_sched_poll(Frame& frame) {
  EngineState& engine = frame.state().engine;
  if (engine.sched_poll_active) return;
  engine.sched_poll_active = true;
  poll_sched_once(QPointer<UpdateFrame>(&frame.owner()));
}

bool apply_sched_reading(Frame& frame, std::optional<EngineSchedView> reading) {
  Desktop& desktop = frame.state();
  EngineState& engine = desktop.engine;
  frame.rerender();
  if (desktop.workspace.transcribing || desktop.workspace.ocr_busy) {
    engine.engine_sched = std::move(reading);
    return true;
  }
  engine.engine_sched.reset();
  engine.sched_poll_active = false;
  return false;
}

}  // namespace ardvex::desktop
