// The open parameter panel of one model: the engine's settings of the model
// as last read, one text per numeric field, and the transcription choices
// the user toggled but has not saved yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serve/config_queries.hpp"

namespace ardvex::desktop {

struct ParamField {
  std::string key;        // the parameter key of the "config model" commands
  std::string label_key;  // its ui-text key

  bool operator==(const ParamField&) const = default;
};

struct ParamsPanel {
  std::string model_id;  // a model id, or a file path for the user's own models
  std::string title_label;
  std::vector<ModelParamView> entries;  // the last successful read, in printed order
  std::vector<ParamField> fields;
  // One text per row of `fields`, same order: (parameter key, text).
  std::vector<std::pair<std::string, std::string>> inputs;
  std::string hotwords_input;
  bool shows_thinking = false;
  bool is_asr = false;
  std::optional<std::string> error;
  // The field whose write a save refused: its error shows under its row.
  std::optional<std::string> error_key;
  bool busy = true;
  bool saved = false;
  // On, off, or none for unchanged.
  std::optional<bool> pending_word_timestamps;
  std::optional<bool> pending_diarization;
  std::optional<bool> pending_punctuation;
  std::optional<bool> pending_biasing;
};

// The numeric fields a model category offers, in panel order; none for an
// unknown category.
std::vector<ParamField> param_fields_for_category(std::string_view category);

// A freshly opened panel: the category's fields with one empty input each,
// the shared hotwords text, loading.
ParamsPanel open_params_panel_state(std::string model_id, std::string title_label, std::string_view category,
                                    std::string hotwords);

}  // namespace ardvex::desktop
