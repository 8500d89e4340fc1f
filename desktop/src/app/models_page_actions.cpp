#include "app/models_page_actions.hpp"

#include "app/bench_run.hpp"
#include "app/desktop.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/model_download.hpp"
#include "app/model_library.hpp"
#include "app/model_routing.hpp"
#include "app/model_switch.hpp"
#include "app/navigation.hpp"
#include "app/params_operations.hpp"
#include "app/update_frame.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

void start_discover_query_if_empty(Frame& frame) {
  const LibraryState& library = frame.state().library;
  if (!library.discover_loaded || library.discover_models.empty()) spawn_discover_query(frame);
}

// A removal runs already: say so instead of dropping the click silently.
bool refuse_second_removal(Frame& frame) {
  LibraryState& library = frame.state().library;
  if (!library.removing_model_id) return false;
  library.remove_error = std::string(translate_ui_key("models.remove_busy"));
  frame.rerender();
  return true;
}

}  // namespace

void set_list_page(Frame& frame, ModelsList list, std::uint64_t page) {
  LibraryState& library = frame.state().library;
  std::uint64_t& current = list == ModelsList::Mine ? library.my_models_page : library.discover_page;
  if (current == page) return;
  current = page;
  library.copied_model_key.reset();
  frame.rerender();
}

void switch_models_view(Frame& frame, bool discover) {
  LibraryState& library = frame.state().library;
  if (library.models_view_discover == discover) return;
  library.models_view_discover = discover;
  library.my_models_page = 0;
  library.copied_model_key.reset();
  if (discover) start_discover_query_if_empty(frame);
  frame.rerender();
}

void show_discover_view(Frame& frame) {
  frame.state().library.models_view_discover = true;
  start_discover_query_if_empty(frame);
  frame.rerender();
}

void choose_my_models_tab(Frame& frame, std::uint8_t tab) {
  LibraryState& library = frame.state().library;
  if (library.my_models_filter == tab) return;
  library.my_models_filter = tab;
  library.my_models_page = 0;
  library.copied_model_key.reset();
  frame.rerender();
}

void choose_discover_sort(Frame& frame, const std::string& sort) {
  LibraryState& library = frame.state().library;
  library.open_menu_key.reset();
  if (sort == library.discover_sort) {
    library.discover_sort_reversed = !library.discover_sort_reversed;
    library.discover_page = 0;
    library.copied_model_key.reset();
    frame.rerender();
    return;
  }
  DiscoverFilters filters = current_discover_filters(library);
  filters.sort = sort;
  apply_discover_filters(frame, filters);
  frame.rerender();
}

void choose_installed_filter(Frame& frame, const std::optional<std::string>& installed) {
  frame.state().library.open_menu_key.reset();
  DiscoverFilters filters = current_discover_filters(frame.state().library);
  filters.installed = installed;
  apply_discover_filters(frame, filters);
  frame.rerender();
}

void choose_maturity_filter(Frame& frame, const std::optional<std::string>& maturity) {
  DiscoverFilters filters = current_discover_filters(frame.state().library);
  filters.maturity = maturity;
  apply_discover_filters(frame, filters);
}

void choose_task_filter(Frame& frame, const std::optional<std::string>& task) {
  frame.state().library.open_menu_key.reset();
  DiscoverFilters filters = current_discover_filters(frame.state().library);
  filters.task = task;
  apply_discover_filters(frame, filters);
  frame.rerender();
}

void toggle_runnable_only(Frame& frame) {
  DiscoverFilters filters = current_discover_filters(frame.state().library);
  filters.runnable = !filters.runnable;
  apply_discover_filters(frame, filters);
}

void toggle_open_menu(Frame& frame, const std::string& key) {
  LibraryState& library = frame.state().library;
  if (library.open_menu_key == key) {
    library.open_menu_key.reset();
    library.remove_confirm_model_id.reset();
  } else {
    library.open_menu_key = key;
  }
  library.capability_edit_model_id.reset();
  frame.rerender();
}

void toggle_quant_variants(Frame& frame, const std::string& group_key) {
  auto& expanded = frame.state().library.expanded_variant_group;
  if (expanded == group_key) {
    expanded.reset();
  } else {
    expanded = group_key;
  }
  frame.rerender();
}

void toggle_capability_editor(Frame& frame, const std::string& model_id) {
  auto& editing = frame.state().library.capability_edit_model_id;
  if (editing == model_id) {
    editing.reset();
  } else {
    editing = model_id;
  }
  frame.rerender();
}

void copy_model_id(Frame& frame, const std::string& key, const std::string& model_id) {
  if (model_id.empty()) return;
  frame.host().set_clipboard_text(to_qstring(model_id));
  frame.state().library.copied_model_key = key;
  frame.rerender();
}

void ask_remove_model(Frame& frame, const std::string& model_id) {
  LibraryState& library = frame.state().library;
  library.remove_error.reset();
  library.remove_confirm_model_id = model_id;
  frame.rerender();
}

void confirm_remove_model(Frame& frame, const std::string& model_id) {
  if (refuse_second_removal(frame)) return;
  spawn_model_removal(frame, model_id);
}

void confirm_remove_imported_model(Frame& frame, const std::string& model_id) {
  LibraryState& library = frame.state().library;
  library.remove_confirm_model_id.reset();
  library.open_menu_key.reset();
  frame.rerender();
  if (refuse_second_removal(frame)) return;
  spawn_model_removal(frame, model_id);
}

void confirm_delete_tuned_model(Frame& frame, const std::string& model_id) {
  LibraryState& library = frame.state().library;
  library.remove_confirm_model_id.reset();
  library.open_menu_key.reset();
  spawn_delete_custom_model(frame, model_id, TunedDeleteFailure::ModelsPage);
}

void cancel_remove_model(Frame& frame) {
  frame.state().library.remove_confirm_model_id.reset();
  frame.rerender();
}

void choose_imported_capability(Frame& frame, CapabilityKind row_kind, const std::string& model_id,
                                const std::string& capability_name) {
  spawn_set_imported_capability(frame, row_kind, model_id, capability_name);
}

void use_model(Frame& frame, CapabilityTab tab, const std::string& model_id) {
  // The switch refuses while another runs and opens the workspace itself.
  set_capability_model(frame, static_cast<CapabilityKind>(tab), model_id);
}

void set_default_model(Frame& frame, CapabilityTab tab, const std::string& model_id) {
  switch_capability_model(frame, static_cast<CapabilityKind>(tab), model_id);
}

void install_model(Frame& frame, const std::string& model_id) {
  start_model_download(frame, model_id);
}

void force_download(Frame& frame) {
  const auto& blocked = frame.state().library.download_blocked;
  if (!blocked) return;
  start_model_download(frame, std::string(blocked->first), true);
}

void cancel_download_warning(Frame& frame) {
  frame.state().library.download_blocked.reset();
  frame.rerender();
}

void open_params_from_menu(Frame& frame, const std::string& model_id, const std::string& title,
                           const std::string& category) {
  open_params_panel(frame, model_id, title, category);
}

void open_speed_test_from_menu(Frame& frame, const std::string& model_id) {
  frame.state().library.open_menu_key.reset();
  frame.rerender();
  // The dialog opens on a run of this model; a run in progress keeps its own.
  start_benchmark_run(frame, model_id);
}

void dismiss_removal_error(Frame& frame) {
  frame.state().library.remove_error.reset();
  frame.rerender();
}

void dismiss_download_error(Frame& frame) {
  frame.state().library.download_error.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
