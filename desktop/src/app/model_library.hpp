// The model library as the desktop keeps it: the engine's model list, the
// catalog's discovery rows under the page's filters, the imported models,
// the engine's default model per capability, and the two changes the page
// makes to the library (removing a model, moving an imported model to
// another capability). Each operation runs one `ardvex` command off the UI
// thread and folds its answer into the state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/capability_kind.hpp"
#include "serve/catalog_queries.hpp"

namespace ardvex::desktop {

class Frame;
struct Desktop;
struct LibraryState;

// The six discovery filters, compared and stored together.
using DiscoverFilters = CatalogQuery;

DiscoverFilters current_discover_filters(const LibraryState& library);

// The engine's model list; asks the engine to refresh its catalog at most
// once a minute. Only the newest read's reply applies.
void spawn_refresh_installed_models(Frame& frame);
// A list read's reply: replaces the list while `generation` is still the
// newest read, then reads the engine card and the catalog rows again. A
// failed read keeps the list and its words stay for the models page.
void apply_model_list_reply(Frame& frame, std::uint64_t generation,
                            Result<std::vector<ModelEntryView>, CatalogQueryErrc> models);

// The catalog rows under the stored filters; only the newest query applies.
void spawn_discover_query(Frame& frame);

// Stores a changed filter value and queries again from the first page; an
// unchanged one starts nothing.
void apply_discover_filters(Frame& frame, const DiscoverFilters& filters);

// `rm <id>`; one removal at a time.
void spawn_model_removal(Frame& frame, const std::string& model_id);

// `import set-capability <id> <capability>`.
void spawn_set_imported_capability(Frame& frame, CapabilityKind kind, const std::string& model_id,
                                   const std::string& capability_name);

// The engine's default model per configuration key, from `config show`.
void spawn_refresh_default_models(Frame& frame);

}  // namespace ardvex::desktop
