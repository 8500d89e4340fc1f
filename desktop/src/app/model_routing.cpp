#include "app/model_routing.hpp"

#include <algorithm>

#include "app/model_list_helpers.hpp"
#include "common/text_helpers.hpp"
#include "ardvex/common/ascii.hpp"

namespace ardvex::desktop {

namespace {

std::optional<std::string> own_model_for_capability(const std::vector<OwnModelView>& list,
                                                    CapabilityKind kind, const ModelOverrides& overrides,
                                                    bool empty_is_chat) {
  const auto chosen = overrides.find(std::string(capability_names(kind).tab_key));
  if (chosen == overrides.end()) return std::nullopt;
  for (const OwnModelView& m : list) {
    const std::string_view category =
        m.category.empty() && empty_is_chat ? "chat" : std::string_view(m.category);
    if (m.path == chosen->second && m.installed && !category.empty() &&
        capability_matches_name(kind, category))
      return chosen->second;
  }
  return std::nullopt;
}

const ModelEntryView* catalog_entry(const Desktop& desktop, const std::string& model_id) {
  const auto& models = desktop.library.models;
  const auto it = std::find_if(models.begin(), models.end(), [&](const ModelEntryView& e) {
    return equals_ignore_ascii_case(e.id, model_id);
  });
  return it == models.end() ? nullptr : &*it;
}

bool model_switch(const std::map<std::string, bool>& choices, const Desktop& desktop,
                  const std::string& model_id, bool ModelEntryView::*flag) {
  if (const auto it = choices.find(model_id); it != choices.end()) return it->second;
  const ModelEntryView* entry = catalog_entry(desktop, model_id);
  return entry && entry->*flag;
}

}  // namespace

ModelOverrides effective_model_overrides(const Desktop& desktop) {
  ModelOverrides overrides = desktop.settings.model_overrides;
  for (CapabilityKind kind :
       {CapabilityKind::Asr, CapabilityKind::Ocr, CapabilityKind::Embed, CapabilityKind::CodeAgent}) {
    const CapabilityNames names = capability_names(kind);
    if (const auto it = desktop.engine.engine_default_models.find(std::string(names.engine_key));
        it != desktop.engine.engine_default_models.end())
      overrides[std::string(names.tab_key)] = it->second;
  }
  return overrides;
}

std::optional<std::string> custom_model_for_capability(const std::vector<OwnModelView>& custom_models,
                                                       CapabilityKind kind, const ModelOverrides& overrides) {
  return own_model_for_capability(custom_models, kind, overrides, false);
}

std::optional<std::string> imported_model_for_capability(const std::vector<OwnModelView>& imported_models,
                                                         CapabilityKind kind,
                                                         const ModelOverrides& overrides) {
  return own_model_for_capability(imported_models, kind, overrides, true);
}

std::string model_for_capability(const Desktop& desktop, CapabilityKind kind) {
  const ModelOverrides overrides = effective_model_overrides(desktop);
  if (auto custom = custom_model_for_capability(desktop.library.custom_models, kind, overrides))
    return *custom;
  if (auto imported = imported_model_for_capability(desktop.library.imported_models, kind, overrides))
    return *imported;
  return catalog_default_model(kind, overrides, desktop.library.installed_model_ids, desktop.library.models);
}

bool capability_has_model(const Desktop& desktop, CapabilityKind kind) {
  const ModelOverrides overrides = effective_model_overrides(desktop);
  if (custom_model_for_capability(desktop.library.custom_models, kind, overrides)) return true;
  if (imported_model_for_capability(desktop.library.imported_models, kind, overrides)) return true;
  return has_installed_catalog_default(kind, overrides, desktop.library.installed_model_ids,
                                       desktop.library.models);
}

uint32_t count_ready_capabilities(const Desktop& desktop) {
  return static_cast<uint32_t>(
      std::ranges::count_if(kCapabilityKinds, [&](CapabilityKind kind) { return capability_has_model(desktop, kind); }));
}

std::optional<ModelCapability> capability_for_model(const Desktop& desktop, const std::string& model_id) {
  bool seen = false;
  CapabilityKind kind = CapabilityKind::None;
  bool ambiguous = false;
  for (const ModelEntryView& e : desktop.library.models) {
    if (e.id != model_id) continue;
    const CapabilityKind this_kind = capability_order_index(e.category);
    if (this_kind == CapabilityKind::None || (seen && this_kind != kind)) ambiguous = true;
    seen = true;
    kind = this_kind;
  }
  if (ambiguous) kind = CapabilityKind::None;
  if (kind == CapabilityKind::None) {
    const auto& custom = desktop.library.custom_models;
    const auto& imported = desktop.library.imported_models;
    const auto same_id = [&](const OwnModelView& m) { return m.id == model_id; };
    if (const auto it = std::find_if(custom.begin(), custom.end(), same_id); it != custom.end()) {
      kind = capability_order_index(it->category);
      seen = true;
    } else if (const auto im = std::find_if(imported.begin(), imported.end(), same_id);
               im != imported.end()) {
      kind = capability_order_index(im->category.empty() ? std::string("chat") : im->category);
      seen = true;
    }
  }
  if (!seen) return std::nullopt;
  return ModelCapability{model_id, kind};
}

std::string desktop_model_display_name(const Desktop& desktop, const std::string& model) {
  const auto named = [&](const OwnModelView& m) { return m.path == model || m.id == model; };
  for (const auto* list : {&desktop.library.custom_models, &desktop.library.imported_models})
    if (const auto it = std::find_if(list->begin(), list->end(), named); it != list->end()) return it->name;
  const auto& models = desktop.library.models;
  if (const auto it =
          std::find_if(models.begin(), models.end(), [&](const ModelEntryView& e) { return e.id == model; });
      it != models.end())
    return derive_model_display_name(models, *it);
  return model;
}

bool model_word_timestamps_enabled(const Desktop& desktop, const std::string& model_id) {
  return model_switch(desktop.settings.word_timestamps, desktop, model_id, &ModelEntryView::self_aligner);
}
bool model_diarization_enabled(const Desktop& desktop, const std::string& model_id) {
  return model_switch(desktop.settings.diarization, desktop, model_id, &ModelEntryView::diarization);
}
bool model_punctuation_enabled(const Desktop& desktop, const std::string& model_id) {
  return model_switch(desktop.settings.punctuation, desktop, model_id, &ModelEntryView::punctuation);
}

bool replace_installed_model_ids(Desktop& desktop, const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return false;
  LibraryState& library = desktop.library;
  if (ids->empty() && !library.installed_model_ids.empty() && !library.installed_ids_empty_pending) {
    library.installed_ids_empty_pending = true;
    return false;
  }
  std::unordered_set<std::string> fresh(ids->begin(), ids->end());
  const bool changed = fresh != library.installed_model_ids;
  library.installed_model_ids = std::move(fresh);
  library.installed_ids_empty_pending = false;
  return changed;
}

}  // namespace ardvex::desktop
