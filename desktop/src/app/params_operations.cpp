#include "app/params_operations.hpp"

#include <algorithm>

#include "app/appearance.hpp"
#include "app/background.hpp"
#include "app/model_routing.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {
namespace {

struct ParamChange {
  std::string key;
  std::optional<std::string> value;  // none: back to the default
};

const ModelParamView* find_entry(const std::vector<ModelParamView>& entries, std::string_view key) {
  const auto it = std::ranges::find(entries, key, &ModelParamView::key);
  return it == entries.end() ? nullptr : &*it;
}

ConfigCall write_change(const std::string& model_id, const ParamChange& change) {
  return change.value ? set_model_param_cli(model_id, change.key, *change.value)
                      : reset_model_params_cli(model_id, change.key);
}

// The panel's own result handler: applies only to the panel of `model_id`.
void apply_load_to_frame(Frame& frame, const std::string& model_id, ParamsLoad result) {
  apply_params_loaded(frame.state(), model_id, std::move(result));
  sync_param_inputs(frame.state(), model_id);
  frame.rerender();
}

ParamsPanel* open_panel(Desktop& desktop) {
  auto& panel = desktop.library.param_panel;
  return panel ? &*panel : nullptr;
}

// Starts a write: the panel turns busy and loses its marks.
ParamsPanel* begin_write(Frame& frame) {
  ParamsPanel* panel = open_panel(frame.state());
  if (!panel || panel->busy) return nullptr;
  panel->busy = true;
  panel->saved = false;
  panel->error.reset();
  panel->error_key.reset();
  frame.rerender();
  return panel;
}

std::map<std::string, bool>& switch_choices(DesktopSettings& settings, SpeechSwitch which) {
  switch (which) {
    case SpeechSwitch::WordTimestamps:
      return settings.word_timestamps;
    case SpeechSwitch::Diarization:
      return settings.diarization;
    case SpeechSwitch::Punctuation:
      return settings.punctuation;
    case SpeechSwitch::Biasing:
      break;
  }
  return settings.biasing;
}

template <class Panel>
auto& pending_of(Panel& panel, SpeechSwitch which) {
  switch (which) {
    case SpeechSwitch::WordTimestamps:
      return panel.pending_word_timestamps;
    case SpeechSwitch::Diarization:
      return panel.pending_diarization;
    case SpeechSwitch::Punctuation:
      return panel.pending_punctuation;
    case SpeechSwitch::Biasing:
      break;
  }
  return panel.pending_biasing;
}

bool effective_switch(const Desktop& desktop, SpeechSwitch which, const std::string& model_id) {
  switch (which) {
    case SpeechSwitch::WordTimestamps:
      return model_word_timestamps_enabled(desktop, model_id);
    case SpeechSwitch::Diarization:
      return model_diarization_enabled(desktop, model_id);
    case SpeechSwitch::Punctuation:
      return model_punctuation_enabled(desktop, model_id);
    case SpeechSwitch::Biasing:
      break;
  }
  const auto it = desktop.settings.biasing.find(model_id);
  return it != desktop.settings.biasing.end() && it->second;
}

// Stores a pending choice into the preferences; true when there was one.
bool store_pending(Desktop& desktop, ParamsPanel& panel, SpeechSwitch which) {
  std::optional<bool>& pending = pending_of(panel, which);
  if (!pending) return false;
  switch_choices(desktop.settings, which)[panel.model_id] = *pending;
  pending.reset();
  return true;
}

std::vector<ParamChange> collect_changes(const ParamsPanel& panel) {
  std::vector<ParamChange> changes;
  for (const auto& [key, text] : panel.inputs) {
    const std::string typed(trim_unicode_ws(text));
    const ModelParamView* entry = find_entry(panel.entries, key);
    if (typed == (entry ? entry->value : std::string())) continue;
    changes.push_back({key, typed.empty() ? std::nullopt : std::optional<std::string>(typed)});
  }
  return changes;
}

}  // namespace

void open_params_panel(Frame& frame, std::string model_id, std::string display_name, std::string_view category) {
  Desktop& desktop = frame.state();
  desktop.library.open_menu_key.reset();
  desktop.library.param_panel =
      open_params_panel_state(model_id, std::move(display_name), category, desktop.settings.hotwords);
  frame.rerender();
  run_in_background(frame.owner(), [model_id] { return query_model_params_json(model_id); },
                    [model_id](Frame& f, ParamsLoad result) { apply_load_to_frame(f, model_id, std::move(result)); });
}

void close_params_panel(Frame& frame) {
  frame.state().library.param_panel.reset();
  frame.rerender();
}

void set_param_input(Frame& frame, const std::string& key, std::string text) {
  ParamsPanel* panel = open_panel(frame.state());
  if (!panel) return;
  for (auto& [field, input] : panel->inputs) {
    if (field == key) input = std::move(text);
  }
}

void set_hotwords_input(Frame& frame, std::string text) {
  if (ParamsPanel* panel = open_panel(frame.state())) panel->hotwords_input = std::move(text);
}

void save_params_panel(Frame& frame) {
  Desktop& desktop = frame.state();
  ParamsPanel* panel = open_panel(desktop);
  if (!panel || panel->busy) return;
  bool stored = store_pending(desktop, *panel, SpeechSwitch::WordTimestamps);
  stored = store_pending(desktop, *panel, SpeechSwitch::Diarization) || stored;
  stored = store_pending(desktop, *panel, SpeechSwitch::Punctuation) || stored;
  bool hotwords_changed = store_pending(desktop, *panel, SpeechSwitch::Biasing);
  const std::string hotwords(trim_unicode_ws(panel->hotwords_input));
  if (hotwords != desktop.settings.hotwords) {
    desktop.settings.hotwords = hotwords;
    hotwords_changed = true;
  }
  stored = stored || hotwords_changed;
  if (stored) persist_desktop_prefs(frame);

  std::vector<ParamChange> changes = collect_changes(*panel);
  if (changes.empty()) {
    if (stored) {
      panel->busy = false;
      panel->saved = true;
      panel->error.reset();
      panel->error_key.reset();
    }
    frame.rerender();
    return;
  }
  begin_write(frame);
  const std::string model_id = panel->model_id;
  struct Saved {
    std::optional<std::string> failure;
    std::optional<std::string> failed_key;
    ParamsLoad reread;
  };
  run_in_background(
      frame.owner(),
      [model_id, changes = std::move(changes)] {
        Saved saved;
        for (const ParamChange& change : changes) {
          if (auto written = write_change(model_id, change); !written) {
            saved.failure = change.key + ": " + written.error().context;
            saved.failed_key = change.key;
            break;
          }
        }
        saved.reread = query_model_params_json(model_id);
        return saved;
      },
      [model_id](Frame& f, Saved saved) {
        apply_params_written(f.state(), model_id, std::move(saved.failure), std::move(saved.failed_key),
                             std::move(saved.reread));
        sync_param_inputs(f.state(), model_id);
        f.rerender();
      });
}

void save_model_param(Frame& frame, std::string key, std::optional<std::string> value) {
  ParamsPanel* panel = begin_write(frame);
  if (!panel) return;
  const std::string model_id = panel->model_id;
  run_in_background(
      frame.owner(),
      [model_id, change = ParamChange{std::move(key), std::move(value)}]() -> ParamsLoad {
        if (auto written = write_change(model_id, change); !written) return std::unexpected(written.error());
        return query_model_params_json(model_id);
      },
      [model_id](Frame& f, ParamsLoad result) { apply_load_to_frame(f, model_id, std::move(result)); });
}

void reset_all_model_params(Frame& frame) {
  ParamsPanel* panel = begin_write(frame);
  if (!panel) return;
  // A pending speaker choice is kept for the next Save.
  panel->pending_word_timestamps.reset();
  panel->pending_punctuation.reset();
  panel->pending_biasing.reset();
  const std::string model_id = panel->model_id;
  run_in_background(
      frame.owner(),
      [model_id]() -> ParamsLoad {
        if (auto reset = reset_model_params_cli(model_id, std::nullopt); !reset) return std::unexpected(reset.error());
        return query_model_params_json(model_id);
      },
      [model_id](Frame& f, ParamsLoad result) { apply_load_to_frame(f, model_id, std::move(result)); });
}

bool speech_switch_value(const Desktop& desktop, SpeechSwitch which) {
  const auto& panel = desktop.library.param_panel;
  if (!panel) return false;
  const std::optional<bool>& pending = pending_of(*panel, which);
  return pending.value_or(effective_switch(desktop, which, panel->model_id));
}

void set_pending_speech_switch(Frame& frame, SpeechSwitch which, const std::string& model_id, bool wanted) {
  Desktop& desktop = frame.state();
  if (ParamsPanel* panel = open_panel(desktop)) {
    const bool effective = effective_switch(desktop, which, model_id);
    pending_of(*panel, which) = wanted == effective ? std::nullopt : std::optional<bool>(wanted);
    panel->saved = false;
  }
  frame.rerender();
}

void apply_params_loaded(Desktop& desktop, const std::string& model_id, ParamsLoad result) {
  ParamsPanel* panel = open_panel(desktop);
  if (!panel || panel->model_id != model_id) return;
  panel->busy = false;
  if (!result) {
    panel->error = result.error().context;
    return;
  }
  panel->entries = std::move(*result);
}

void apply_params_written(Desktop& desktop, const std::string& model_id, std::optional<std::string> write_failure,
                          std::optional<std::string> failed_key, ParamsLoad result) {
  ParamsPanel* panel = open_panel(desktop);
  if (!panel || panel->model_id != model_id) return;
  panel->busy = false;
  panel->error_key = std::move(failed_key);
  if (!result) {
    panel->error = write_failure ? std::move(write_failure) : result.error().context;
    return;
  }
  panel->entries = std::move(*result);
  if (write_failure) {
    panel->error = std::move(write_failure);
  } else {
    panel->saved = true;
  }
}

void sync_param_inputs(Desktop& desktop, const std::string& model_id) {
  ParamsPanel* panel = open_panel(desktop);
  if (!panel || panel->model_id != model_id) return;
  for (auto& [key, text] : panel->inputs) {
    if (const ModelParamView* entry = find_entry(panel->entries, key)) text = entry->value;
  }
}

std::optional<std::string> find_installed_companion_model(const std::vector<ModelEntryView>& models,
                                                          const std::string& model_ref) {
  const auto model = std::ranges::find_if(
      models, [&](const ModelEntryView& m) { return equals_ignore_ascii_case(m.id, model_ref); });
  if (model == models.end()) return std::nullopt;
  for (const ModelEntryView& m : models) {
    if (!m.companion || !m.ready) continue;
    if (std::ranges::any_of(m.enhances, [&](const std::string& f) { return equals_ignore_ascii_case(f, model->family); }))
      return m.id;
  }
  return std::nullopt;
}

}  // namespace ardvex::desktop
