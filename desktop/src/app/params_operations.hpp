// The parameter panel's operations: opening it for one model, the text
// inputs it owns, Save, the single writes of the thinking chips and the
// per-field resets, Reset all, the pending speech switches, and the
// appliers that put a finished load or write into the open panel. Every
// result carries the model it was started for and is dropped when the panel
// now shows another model or is closed; `busy` keeps writes from overlapping.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "serve/config_queries.hpp"

namespace ardvex::desktop {

class Frame;

void open_params_panel(Frame& frame, std::string model_id, std::string display_name, std::string_view category);
void close_params_panel(Frame& frame);
// The inputs' texts live in the panel; a field edit or the hotword box.
void set_param_input(Frame& frame, const std::string& key, std::string text);
void set_hotwords_input(Frame& frame, std::string text);

void save_params_panel(Frame& frame);
// Writes one setting, or resets it to its default when `value` is none.
void save_model_param(Frame& frame, std::string key, std::optional<std::string> value);
void reset_all_model_params(Frame& frame);

enum class SpeechSwitch { WordTimestamps, Diarization, Punctuation, Biasing };
// What the switch shows for the open panel's model: the pending choice, else
// the stored or default one.
bool speech_switch_value(const Desktop& desktop, SpeechSwitch which);
// Records a pending choice: none when `wanted` is what the model already
// has. Nothing is written until Save.
void set_pending_speech_switch(Frame& frame, SpeechSwitch which, const std::string& model_id, bool wanted);

using ParamsLoad = Result<std::vector<ModelParamView>, ConfigCallErrc>;
void apply_params_loaded(Desktop& desktop, const std::string& model_id, ParamsLoad result);
// `write_failure` is "<key>: <message>" of the first refused write.
void apply_params_written(Desktop& desktop, const std::string& model_id, std::optional<std::string> write_failure,
                          std::optional<std::string> failed_key, ParamsLoad result);
// Each field with an entry shows its stored value again.
void sync_param_inputs(Desktop& desktop, const std::string& model_id);

// The companion aligner serving the model's family, installed or not.
std::optional<std::string> find_installed_companion_model(const std::vector<ModelEntryView>& models,
                                                          const std::string& model_ref);

}  // namespace ardvex::desktop
