#include "app/model_download.hpp"

#include <algorithm>
#include <variant>

#include "app/background.hpp"
#include "app/capability_workspace.hpp"
#include "app/desktop.hpp"
#include "app/download_self_check_ops.hpp"
#include "app/engine_status.hpp"
#include "app/kb_operations.hpp"
#include "app/model_library.hpp"
#include "app/model_routing.hpp"
#include "app/params_operations.hpp"
#include "app/download_follower.hpp"
#include "common/file_cleanup.hpp"
#include "serve/long_runs.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::uint64_t download_generation_of(const Desktop& state) { return state.library.download_generation; }

void clear_run_fields(LibraryState& library) {
  library.downloading_model_id.reset();
  library.download_progress.reset();
  library.download_destination.reset();
  library.download_log_path.reset();
  library.download_verifying = false;
}

// Sends `apply` to the UI thread, where it runs only while the task's run
// is still the current one.
template <class Apply>
void post_if_current(QPointer<UpdateFrame> frame, std::uint64_t generation, Apply apply) {
  post_to_frame(frame, [generation, apply = std::move(apply)](Frame& f) mutable {
    apply_if_current(f, &download_generation_of, generation, apply);
  });
}

void finish_download(Frame& frame, const std::string& model_id, const RunOutcome& outcome) {
  Desktop& desktop = frame.state();
  LibraryState& library = desktop.library;
  clear_run_fields(library);
  if (outcome.kind == RunOutcome::Kind::Succeeded) {
    library.installed_model_ids.insert(model_id);
    desktop.engine.ready_capability_count = count_ready_capabilities(desktop);
    // A status read that started before the model landed would undo it.
    ++desktop.engine_generation;
    const CapabilityKind gate = library.model_gate_capability;
    if (gate != CapabilityKind::None && capability_has_model(desktop, gate)) {
      library.model_gate_capability = CapabilityKind::None;
      if (gate == CapabilityKind::Embed) resume_kb_index_after_gate(frame);
    }
    // The rows show the catalog's estimate until the list says what landed.
    spawn_refresh_installed_models(frame);
  } else {
    library.download_error = outcome.message;
    library.download_error_model_id = model_id;
  }
  frame.rerender();
  spawn_refresh_engine_status(frame);
}

struct DownloadTask {
  QPointer<UpdateFrame> frame;
  std::string model_id;
  std::optional<std::string> target;
  bool skip_check = false;
  bool assume_yes = false;
  std::uint64_t generation = 0;
  ChildSlot slot;

  void fail(std::string message) const {
    post_if_current(frame, generation, [model = model_id, message = std::move(message)](Frame& f) {
      clear_run_fields(f.state().library);
      f.state().library.download_error = message;
      f.state().library.download_error_model_id = model;
      f.rerender();
    });
  }

  // The engine's word before the download; false when the task ends here.
  bool check_allows_download() const {
    DownloadGate gate = gate_from_check(run_download_check(model_id, std::nullopt, false));
    if (std::holds_alternative<DownloadGoesOn>(gate)) return true;
    if (auto* stopped = std::get_if<DownloadStopped>(&gate)) {
      post_if_current(frame, generation, [model = model_id, message = std::move(stopped->message)](Frame& f) {
        clear_run_fields(f.state().library);
        f.state().library.download_blocked = TextPair{model, message};
        f.rerender();
      });
      return false;
    }
    std::vector<VolumeRootView> volumes = query_volume_list_json();
    post_if_current(frame, generation,
                    [model = model_id, checks = std::get<FrontierChecks>(std::move(gate)),
                     volumes = std::move(volumes)](Frame& f) {
                      clear_run_fields(f.state().library);
                      open_download_self_check(f, model, checks, volumes);
                    });
    return false;
  }

  void run() {
    if (!skip_check && !check_allows_download()) return;
    auto started = start_download_run(model_id, assume_yes, target);
    if (!started) {
      fail(started.error().message());
      return;
    }
    // Stored under the UI thread's eye, so a cancel either sees the child
    // in the slot or has already moved the generation on.
    LongRun run = std::move(*started);
    // The window is gone: nobody follows this run.
    if (!frame) {
      end_long_run(run);
      return;
    }
    const auto adopted = read_frame(frame, [&](const Desktop& state) {
      if (state.library.download_generation != generation) return false;
      slot.put(std::move(run.child));
      return true;
    });
    if (!adopted || !*adopted) {
      end_long_run(run);
      return;
    }
    post_if_current(frame, generation, [log = run.log_path, model = model_id](Frame& f) {
      f.state().library.download_log_path = log;
      close_params_panel_for_companion(f, model);
    });
    const RunOutcome outcome = follow_download_run(frame, generation, slot, run.log_path);
    if (outcome.kind == RunOutcome::Kind::Cancelled) return;
    post_if_current(frame, generation,
                    [model = model_id, outcome](Frame& f) { finish_download(f, model, outcome); });
  }
};

}  // namespace

DownloadGate gate_from_check(const LibraryResult<DownloadCheckVerdict>& verdict) {
  if (!verdict)
    return DownloadStopped{translate_ui_key_with_args("models.dl_check_failed", {{"e", verdict.error().context}})};
  if (const auto* frontier = std::get_if<FrontierChecks>(&*verdict)) return *frontier;
  if (const auto* not_fitting = std::get_if<NotFitting>(&*verdict)) return DownloadStopped{not_fitting->message};
  return DownloadGoesOn{};
}

void start_model_download(Frame& frame, const std::string& model_id, bool skip_check, bool assume_yes,
                          std::optional<std::string> target) {
  LibraryState& library = frame.state().library;
  if (library.downloading_model_id) return;
  library.download_error.reset();
  library.download_blocked.reset();
  library.download_check.reset();
  library.download_progress.reset();
  library.download_destination.reset();
  library.download_verifying = false;
  library.downloading_model_id = model_id;
  const std::uint64_t generation = ++library.download_generation;
  frame.rerender();

  auto task = std::make_shared<DownloadTask>(DownloadTask{QPointer<UpdateFrame>(&frame.owner()), model_id,
                                                          std::move(target), skip_check, assume_yes, generation,
                                                          library.download_child});
  frame.owner().work().start_long([task] { task->run(); });
}

void download_gate_model(Frame& frame) {
  const Desktop& desktop = frame.state();
  const CapabilityKind gate = desktop.library.model_gate_capability;
  if (gate == CapabilityKind::None) return;
  if (const ModelEntryView* entry = pick_gate_model(desktop.library.models, gate))
    start_model_download(frame, entry->id);
}

void cancel_model_download(Frame& frame) {
  LibraryState& library = frame.state().library;
  ++library.download_generation;
  const std::optional<std::filesystem::path> log = library.download_log_path;
  clear_run_fields(library);
  library.download_error.reset();
  library.download_blocked.reset();
  library.download_check.reset();
  library.download_child.end();
  if (log) remove_file_quietly(*log);
  frame.rerender();
}

std::string download_status_text(const Desktop& desktop) {
  const LibraryState& library = desktop.library;
  std::string text;
  if (library.download_verifying) {
    text = translate_ui_key("models.verifying");
  } else if (!library.download_progress) {
    text = std::string(translate_ui_key("models.downloading"));
  } else {
    text = translate_ui_key_with_args(
        "models.downloading_pct",
        {{"pct", library.download_progress->first}, {"speed", library.download_progress->second}});
  }
  if (library.download_destination)
    text += translate_ui_key_with_args("models.downloading_dest", {{"dest", *library.download_destination}});
  return text;
}

void open_download_self_check(Frame& frame, const std::string& model_id, FrontierChecks checks,
                              std::vector<VolumeRootView> volumes) {
  Desktop& desktop = frame.state();
  DownloadSelfCheck check;
  check.model_id = model_id;
  check.chosen_volume_id = default_frontier_volume(volumes);
  const auto& models = desktop.library.models;
  const auto listed = std::ranges::find_if(models, [&](const ModelEntryView& m) { return m.id == model_id; });
  check.experimental = listed == models.end() || listed->experimental;
  check.all_required_ok = checks.ready;
  check.items = std::move(checks.items);
  check.volumes = std::move(volumes);
  const bool drive_chosen = check.chosen_volume_id.has_value();
  desktop.library.download_check = std::move(check);
  // The dialog opens above an open parameter panel, whose unsaved edits stay.
  desktop.imports.import_panel_open = false;
  frame.rerender();
  if (drive_chosen) spawn_download_check(frame);
}

}  // namespace ardvex::desktop
