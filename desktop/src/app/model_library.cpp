#include "app/model_library.hpp"

#include "app/background.hpp"
#include "app/desktop.hpp"
#include "app/engine_status.hpp"
#include "app/import_ops/import_operations.hpp"
#include "app/model_routing.hpp"
#include "serve/cli_runners.hpp"
#include "serve/config_queries.hpp"
#include "serve/library_queries.hpp"

namespace ardvex::desktop {
namespace {

// The engine refreshes its catalog from the network; once a minute is
// plenty for a list that changes by the day.
constexpr std::chrono::seconds kCatalogRefreshInterval{60};

std::uint64_t discover_generation_of(const Desktop& state) { return state.library.discover_generation; }
std::uint64_t models_generation_of(const Desktop& state) { return state.library.models_generation; }

bool catalog_refresh_due(Frame& frame) {
  auto& asked_at = frame.state().library.catalog_refresh_requested_at;
  const auto now = frame.host().now();
  if (asked_at && std::chrono::floor<std::chrono::seconds>(now - *asked_at) < kCatalogRefreshInterval) return false;
  asked_at = now;
  return true;
}

void store_discover_filters(LibraryState& library, const DiscoverFilters& filters) {
  library.discover_sort = filters.sort;
  library.discover_task = filters.task;
  library.discover_memory = filters.memory;
  library.discover_maturity = filters.maturity;
  library.discover_installed = filters.installed;
  library.discover_runnable_only = filters.runnable;
}

}  // namespace

DiscoverFilters current_discover_filters(const LibraryState& library) {
  return {library.discover_sort,    library.discover_task,      library.discover_memory,
          library.discover_maturity, library.discover_installed, library.discover_runnable_only};
}

void spawn_refresh_installed_models(Frame& frame) {
  const bool refresh = catalog_refresh_due(frame);
  const std::uint64_t generation = ++frame.state().library.models_generation;
  run_in_background(
      frame.owner(), [refresh] { return query_model_list_json(refresh); },
      [generation](Frame& f, Result<std::vector<ModelEntryView>, CatalogQueryErrc> models) {
        apply_model_list_reply(f, generation, std::move(models));
      });
}

void apply_model_list_reply(Frame& frame, std::uint64_t generation,
                            Result<std::vector<ModelEntryView>, CatalogQueryErrc> models) {
  apply_if_current(frame, &models_generation_of, generation, [&models](Frame& f) {
    LibraryState& library = f.state().library;
    library.models_first_read_pending = false;
    if (!models) {
      library.models_error = models.error().context;
      f.rerender();
      return;
    }
    library.models_error.reset();
    library.models = std::move(*models);
    f.state().engine.ready_capability_count = count_ready_capabilities(f.state());
    // The engine card names models of the list: read it again with it.
    spawn_refresh_engine_status(f);
    // The rows of the catalog carry the installed state too.
    if (library.discover_loaded) spawn_discover_query(f);
    f.rerender();
  });
}

void spawn_discover_query(Frame& frame) {
  LibraryState& library = frame.state().library;
  const std::uint64_t generation = ++library.discover_generation;
  run_in_background(
      frame.owner(), [filters = current_discover_filters(library)] { return query_catalog_discover_json(filters); },
      [generation](Frame& f, Result<std::vector<ModelEntryView>, CatalogQueryErrc> rows) {
        apply_if_current(f, &discover_generation_of, generation, [&rows](Frame& g) {
          LibraryState& shown = g.state().library;
          if (rows) {
            shown.discover_models = std::move(*rows);
            shown.discover_error.reset();
          } else {
            shown.discover_error = rows.error().context;
          }
          shown.discover_loaded = true;
          g.rerender();
        });
      });
}

void apply_discover_filters(Frame& frame, const DiscoverFilters& filters) {
  LibraryState& library = frame.state().library;
  const DiscoverFilters stored = current_discover_filters(library);
  if (filters == stored) return;
  if (filters.sort != stored.sort) library.discover_sort_reversed = false;
  store_discover_filters(library, filters);
  library.discover_page = 0;
  library.copied_model_key.reset();
  spawn_discover_query(frame);
  frame.rerender();
}

void spawn_model_removal(Frame& frame, const std::string& model_id) {
  LibraryState& library = frame.state().library;
  if (library.removing_model_id) return;
  library.remove_confirm_model_id.reset();
  library.remove_error.reset();
  library.removing_model_id = model_id;
  library.open_menu_key.reset();
  frame.rerender();
  // "--" keeps an id that begins with a dash from reading as an option.
  run_in_background(
      frame.owner(), [model_id] { return run_cli_checked({"rm", "--", model_id}); },
      [model_id](Frame& f, Result<std::string, CliRunErrc> removed) {
        Desktop& desktop = f.state();
        desktop.library.removing_model_id.reset();
        if (!removed) {
          desktop.library.remove_error = removed.error().context;
        } else {
          desktop.library.installed_model_ids.erase(model_id);
          desktop.engine.ready_capability_count = count_ready_capabilities(desktop);
          // A status read that started before the removal would bring it back.
          ++desktop.engine_generation;
          spawn_refresh_imported_models(f);
        }
        f.rerender();
        spawn_refresh_engine_status(f);
      });
}

void spawn_set_imported_capability(Frame& frame, CapabilityKind kind, const std::string& model_id,
                                   const std::string& capability_name) {
  LibraryState& library = frame.state().library;
  library.capability_edit_model_id.reset();
  library.open_menu_key.reset();
  frame.rerender();
  run_in_background(
      frame.owner(),
      [model_id, capability_name] {
        return run_cli_checked({"import", "set-capability", "--", model_id, capability_name});
      },
      [kind](Frame& f, Result<std::string, CliRunErrc> set) {
        if (set) {
          spawn_refresh_imported_models(f);
          return;
        }
        f.state().engine.switch_notice = set.error().context;
        f.state().engine.switch_notice_capability = kind;
        f.rerender();
      });
}

void spawn_refresh_default_models(Frame& frame) {
  run_in_background(frame.owner(), [] { return query_default_models_json(); },
                    [](Frame& f, std::map<std::string, std::string> defaults) {
                      f.state().engine.engine_default_models = std::move(defaults);
                      f.state().engine.ready_capability_count = count_ready_capabilities(f.state());
                      f.rerender();
                    });
}

}  // namespace ardvex::desktop
