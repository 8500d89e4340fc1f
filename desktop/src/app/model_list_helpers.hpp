// Pure helpers over the engine's model list: the label a catalog model is
// shown under, the catalog model that serves a capability when the user has
// chosen nothing better, and a model's parameter count.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/capability_kind.hpp"
#include "serve/catalog_queries.hpp"

namespace ardvex::desktop {

// "<family label>-<tier label>"; the family label takes its written form
// from the id of the first non-derived entry of the same family.
std::string derive_model_display_name(const std::vector<ModelEntryView>& models, const ModelEntryView& entry);

// The installed model chosen under the kind's tab key, else the first
// non-derived, non-companion entry of the kind (installed or not); empty
// when the list has none.
std::string catalog_default_model(CapabilityKind kind, const std::map<std::string, std::string>& choices,
                                  const std::unordered_set<std::string>& installed,
                                  const std::vector<ModelEntryView>& models);
bool has_installed_catalog_default(CapabilityKind kind, const std::map<std::string, std::string>& choices,
                                   const std::unordered_set<std::string>& installed,
                                   const std::vector<ModelEntryView>& models);

// Billions of parameters read from texts such as "7B", "350M" or "8x7B".
std::optional<double> parse_param_count_billions(std::string_view text);

// The capability a model group's row of the catalogue list stands for: the
// list's filter when it names one of the six capabilities, else the group's
// first entry's (an unknown one counts as chat). An empty group reads as
// the filter's kind or chat.
CapabilityKind family_row_capability(std::optional<std::string_view> filter,
                                     std::span<const ModelEntryView> group);

}  // namespace ardvex::desktop
