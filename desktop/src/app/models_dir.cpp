#include "app/models_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/appearance.hpp"
#include "app/background.hpp"
#include "app/check_helpers.hpp"
#include "app/engine_status.hpp"
#include "app/long_run_follower.hpp"
#include "app/model_library.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/account_queries.hpp"
#include "serve/cli_runners.hpp"
#include "serve/engine_queries.hpp"
#include "serve/library_queries.hpp"
#include "serve/log_readers.hpp"
#include "serve/long_runs.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

UiNotice failed_notice(std::string error) {
  return UiNotice::with_detail("settings.models_dir.failed", std::move(error));
}

struct MovedLists {
  std::optional<std::vector<OwnModelView>> imported;  // nothing: not read
  std::optional<std::vector<OwnModelView>> tuned;
};

const OwnModelView* find_model(const std::vector<OwnModelView>& models, auto matches) {
  const auto it = std::ranges::find_if(models, matches);
  return it == models.end() ? nullptr : &*it;
}

bool models_dir_locked(const SettingsPageState& page) {
  return page.models_dir_busy || page.migration_running;
}

void begin_models_dir_change(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  page.models_dir_busy = true;
  page.models_dir_notice.reset();
  page.models_dir_pending.reset();
  frame.rerender();
}

void estimate_and_plan(Frame& frame, const std::string& target, bool reset) {
  run_in_background(
      frame.owner(), [target] { return estimate_models_dir_migration_json(target); },
      [target, reset](Frame& f, std::optional<MigrationEstimateView> estimate) {
        start_models_dir_migration(f, target, reset, estimate);
      });
}

struct MigrationEnd {
  bool succeeded = false;
  UiNotice failure;
};

// The whole move, off the UI thread: the engine checked now and stopped,
// the child started and followed, the engine started again. When the window
// goes away meanwhile, the move still runs to its end and the engine is
// still started again after it; the program's exit waits for that.
MigrationEnd run_migration(QPointer<UpdateFrame> frame, const std::string& target, ChildSlot slot,
                           std::uint64_t generation) {
  const bool engine_was_running = query_serve_running_json().value_or(false);
  if (engine_was_running) {
    (void)run_cli_checked({"serve", "stop"}, CliRunKind::EngineControl);
    // Moving the store under a running engine would break its loaded
    // models: a stop that did not take ends the attempt here.
    if (query_serve_running_json().value_or(true)) return {false, UiNotice::of("settings.models_dir.not_stopped")};
  }
  MigrationEnd end;
  auto run = start_models_dir_migration_run(target);
  if (!run) {
    end.failure = failed_notice(run.error().message());
  } else {
    const auto log_path = run->log_path;
    slot.put(std::move(run->child));
    post_to_frame(frame, [log_path](Frame& f) { f.state().settings_page.migration_log_path = log_path; });
    LongRunFollow follow;
    follow.generation_of = [](const Desktop& d) { return d.settings_page.migration_generation; };
    follow.generation = generation;
    follow.slot = slot;
    follow.log_path = log_path;
    follow.tick = kMigrationPollInterval;
    follow.failure_message = [](std::string_view log) { return migration_failure_message(log); };
    follow.outlives_window = true;
    follow.on_progress = [frame](std::string_view log) {
      std::optional<TextPair> progress;
      if (auto line = parse_migration_progress(log)) progress = TextPair{line->first, line->second};
      post_to_frame(frame, [progress](Frame& f) {
        auto& shown = f.state().settings_page.migration_progress;
        if (!f.state().settings_page.migration_running || shown == progress) return;
        shown = progress;
        f.rerender();
      });
    };
    const RunOutcome outcome = follow_long_run(frame, follow);
    end.succeeded = outcome.kind == RunOutcome::Kind::Succeeded;
    end.failure = UiNotice::verbatim(outcome.message);
  }
  if (engine_was_running) (void)run_cli_checked({"serve", "restart"}, CliRunKind::EngineControl);
  return end;
}

}  // namespace

SettingsPageState::ModelsDirMove plan_models_dir_move(const std::string& target, bool reset,
                                                      const MigrationEstimateView& estimate) {
  SettingsPageState::ModelsDirMove move;
  move.target = target;
  move.model_count = estimate.models;
  move.size_gb = static_cast<double>(estimate.bytes) / 1e9;
  move.reset = reset;
  move.space_ok = !estimate.avail || *estimate.avail >= estimate.needed;
  return move;
}

void spawn_refresh_models_dir_info(Frame& frame) {
  const std::string before = frame.state().settings.models_dir_display;
  run_in_background(frame.owner(), query_models_dir_setting_json,
                    [before](Frame& f, std::optional<ModelsDirSetting> read) {
                      if (!read) return;
                      DesktopSettings& s = f.state().settings;
                      if (s.models_dir_display != before) return;
                      if (s.models_dir_display == read->effective && s.models_dir_source == read->source)
                        return;
                      s.models_dir_display = read->effective;
                      s.models_dir_source = read->source;
                      f.rerender();
                    });
}

void choose_models_dir(Frame& frame) {
  if (models_dir_locked(frame.state().settings_page)) return;
  begin_models_dir_change(frame);
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFolder;
  const std::string_view title = translate_ui_key("settings.models_dir.choose");
  request.title = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  request_dialog(frame, request, [](Frame& f, DialogChoice choice) {
    SettingsPageState& page = f.state().settings_page;
    if (choice.empty() || choice.front().empty()) {
      page.models_dir_busy = false;
      f.rerender();
      return;
    }
    const std::string folder = choice.front().string();
    // The program keeps the folder as text in its configuration.
    if (!is_valid_utf8(folder)) {
      page.models_dir_busy = false;
      page.models_dir_notice = UiNotice::with_detail_key("settings.models_dir.failed", "settings.models_dir.not_utf8");
      f.rerender();
      return;
    }
    estimate_and_plan(f, folder, false);
  });
}

void reset_models_dir(Frame& frame) {
  if (models_dir_locked(frame.state().settings_page)) return;
  begin_models_dir_change(frame);
  estimate_and_plan(frame, "default", true);
}

void start_models_dir_migration(Frame& frame, const std::string& target, bool reset,
                                const std::optional<MigrationEstimateView>& estimate) {
  SettingsPageState& page = frame.state().settings_page;
  page.models_dir_busy = false;
  frame.rerender();
  if (!estimate) {
    page.models_dir_notice = UiNotice::of("settings.models_dir.migrate_estimate_failed");
    return;
  }
  if (estimate->models > 0) {
    page.models_dir_pending = plan_models_dir_move(target, reset, *estimate);
    return;
  }
  // Nothing to move: the setting switches at once, the engine untouched.
  const std::string value = reset ? "none" : target;
  run_in_background(
      frame.owner(), [value] { return set_config_value_cli("models-dir", value); },
      [](Frame& f, ConfigCall result) {
        if (result) {
          f.state().settings_page.models_dir_notice = UiNotice::of("settings.models_dir.saved");
          spawn_refresh_models_dir_info(f);
        } else {
          f.state().settings_page.models_dir_notice = failed_notice(result.error().context);
        }
        f.rerender();
      });
}

void confirm_models_dir_migration(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.migration_running || !page.models_dir_pending || !page.models_dir_pending->space_ok) return;
  const auto move = std::exchange(page.models_dir_pending, std::nullopt);
  page.migration_running = true;
  const std::uint64_t generation = ++page.migration_generation;
  page.migration_progress.reset();
  page.models_dir_notice.reset();
  frame.rerender();
  QPointer<UpdateFrame> weak(&frame.owner());
  // The own models' paths before the move, which the choices name.
  std::vector<OwnModelView> own_models = frame.state().library.imported_models;
  own_models.insert(own_models.end(), frame.state().library.custom_models.begin(),
                    frame.state().library.custom_models.end());
  run_long_in_background(
      frame.owner(),
      [weak, target = move->target, slot = page.migration_child, generation] {
        return run_migration(weak, target, slot, generation);
      },
      [own_models = std::move(own_models)](Frame& f, MigrationEnd end) mutable {
        SettingsPageState& p = f.state().settings_page;
        p.migration_running = false;
        p.migration_progress.reset();
        p.migration_log_path.reset();
        if (end.succeeded) {
          p.models_dir_notice = UiNotice::of("settings.models_dir.migrated");
          spawn_refresh_models_dir_info(f);
          spawn_refresh_installed_models(f);
          spawn_follow_moved_models(f, std::move(own_models));
        } else {
          p.models_dir_notice = end.failure;
        }
        // The engine was paused for the move either way.
        spawn_refresh_engine_status(f);
        f.rerender();
      },
      LongWork::MustFinish);
}

void decline_models_dir_migration(Frame& frame) {
  frame.state().settings_page.models_dir_pending.reset();
  frame.rerender();
}

void toggle_models_dir_panel(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  page.models_dir_panel_open = !page.models_dir_panel_open;
  if (page.models_dir_panel_open) page.models_dir_notice.reset();
  frame.rerender();
}

void close_models_dir_panel(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  page.models_dir_panel_open = false;
  page.models_dir_notice.reset();
  frame.rerender();
}

void open_models_dir_folder(Frame& frame, const std::string& folder) {
  std::filesystem::path path(folder);
  if (folder.starts_with("~/")) {
    if (const char* home = std::getenv("HOME")) path = std::filesystem::path(home) / folder.substr(2);
  }
  frame.host().reveal(path);
}

ModelOverrides remap_moved_model_paths(const ModelOverrides& overrides,
                                       const std::vector<OwnModelView>& before,
                                       const std::vector<OwnModelView>& after) {
  ModelOverrides remapped = overrides;
  for (auto& [capability, chosen] : remapped) {
    const OwnModelView* old =
        find_model(before, [&](const OwnModelView& m) { return !m.path.empty() && m.path == chosen; });
    if (!old) continue;
    const OwnModelView* now =
        find_model(after, [&](const OwnModelView& m) { return m.id == old->id && !m.path.empty(); });
    if (now) chosen = now->path;
  }
  return remapped;
}

void spawn_follow_moved_models(Frame& frame, std::vector<OwnModelView> before) {
  run_in_background(
      frame.owner(),
      [] {
        MovedLists lists{query_imported_models_json(), std::nullopt};
        if (auto tuned = query_finetuned_models_json()) lists.tuned = std::move(*tuned);
        return lists;
      },
      [before = std::move(before)](Frame& f, MovedLists lists) {
        Desktop& desktop = f.state();
        // Newer than any list read still on its way.
        if (lists.imported) {
          desktop.library.imported_models = std::move(*lists.imported);
          ++desktop.library.imported_models_generation;
        }
        if (lists.tuned) {
          desktop.library.custom_models = std::move(*lists.tuned);
          ++desktop.library.custom_models_generation;
        }
        std::vector<OwnModelView> after = desktop.library.imported_models;
        after.insert(after.end(), desktop.library.custom_models.begin(), desktop.library.custom_models.end());
        ModelOverrides remapped = remap_moved_model_paths(desktop.settings.model_overrides, before, after);
        if (remapped != desktop.settings.model_overrides) {
          desktop.settings.model_overrides = std::move(remapped);
          persist_desktop_prefs(f);
        }
        desktop.engine.ready_capability_count = count_ready_capabilities(desktop);
        f.rerender();
      });
}

}  // namespace ardvex::desktop
