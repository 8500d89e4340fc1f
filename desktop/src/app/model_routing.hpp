// Which local model runs each kind of work. A model comes from the user's
// tuned models, the imported ones or the engine's list, tried in that order
// over the user's choices per tab, which the engine's own defaults override
// for asr, ocr, search and code. Pure functions of the state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/capability_kind.hpp"
#include "app/desktop.hpp"

namespace ardvex::desktop {

// Tab key -> model text (an engine model id, or the file path of a tuned or
// imported model).
using ModelOverrides = std::map<std::string, std::string>;

ModelOverrides effective_model_overrides(const Desktop& desktop);

// The overridden path when the list holds it installed for this kind. An
// imported model with no category counts as chat; a tuned one as nothing.
std::optional<std::string> custom_model_for_capability(const std::vector<OwnModelView>& custom_models,
                                                       CapabilityKind kind, const ModelOverrides& overrides);
std::optional<std::string> imported_model_for_capability(const std::vector<OwnModelView>& imported_models,
                                                         CapabilityKind kind, const ModelOverrides& overrides);

// Empty when no model serves the kind.
std::string model_for_capability(const Desktop& desktop, CapabilityKind kind);
bool capability_has_model(const Desktop& desktop, CapabilityKind kind);
// How many of the six kinds have a model (the ready count).
uint32_t count_ready_capabilities(const Desktop& desktop);

struct ModelCapability {
  std::string model_id;
  CapabilityKind kind = CapabilityKind::None;
};
std::optional<ModelCapability> capability_for_model(const Desktop& desktop, const std::string& model_id);

std::string desktop_model_display_name(const Desktop& desktop, const std::string& model);

bool model_word_timestamps_enabled(const Desktop& desktop, const std::string& model_id);
bool model_diarization_enabled(const Desktop& desktop, const std::string& model_id);
bool model_punctuation_enabled(const Desktop& desktop, const std::string& model_id);

// Replaces the installed ids with an engine list result; nothing when the
// list could not be read. One empty list after a non-empty set is taken as
// a glitch and ignored; a second one in a row empties the set. True when
// the set changed.
bool replace_installed_model_ids(Desktop& desktop, const std::optional<std::vector<std::string>>& ids);

}  // namespace ardvex::desktop
