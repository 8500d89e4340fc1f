// What the controls of the models page do: view, tab, page and filter
// choices, the row menus and removal confirmations, the copy-id buttons,
// and the notices' buttons. Each adjusts a few fields and hands longer
// work to the library and download operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/capability_kind.hpp"
#include "app/desktop_page.hpp"

namespace ardvex::desktop {

class Frame;

enum class ModelsList : std::uint8_t { Mine = 0, Discover = 1 };

// Pager buttons.
void set_list_page(Frame& frame, ModelsList list, std::uint64_t page);

// The view switch and the empty list's "browse the catalog".
void switch_models_view(Frame& frame, bool discover);
void show_discover_view(Frame& frame);
// A My models tab; choosing the current one changes nothing.
void choose_my_models_tab(Frame& frame, std::uint8_t tab);

// Discover filters.
void choose_discover_sort(Frame& frame, const std::string& sort);
void choose_installed_filter(Frame& frame, const std::optional<std::string>& installed);
void choose_maturity_filter(Frame& frame, const std::optional<std::string>& maturity);
void choose_task_filter(Frame& frame, const std::optional<std::string>& task);
void toggle_runnable_only(Frame& frame);

// One popup at a time: a row menu or a dropdown, by key. Pressing the open
// one's trigger closes it (and its removal confirmation); every toggle
// closes the capability editor.
void toggle_open_menu(Frame& frame, const std::string& key);
void toggle_quant_variants(Frame& frame, const std::string& group_key);
void toggle_capability_editor(Frame& frame, const std::string& model_id);

// Copies `model_id` and marks the button `key` until the view changes.
void copy_model_id(Frame& frame, const std::string& key, const std::string& model_id);

// Removal: ask, confirm (an engine model, an imported one, or a tuned one),
// cancel.
void ask_remove_model(Frame& frame, const std::string& model_id);
void confirm_remove_model(Frame& frame, const std::string& model_id);
void confirm_remove_imported_model(Frame& frame, const std::string& model_id);
void confirm_delete_tuned_model(Frame& frame, const std::string& model_id);
void cancel_remove_model(Frame& frame);

// `row_kind` is the group the row stands in; it only labels a failure.
void choose_imported_capability(Frame& frame, CapabilityKind row_kind, const std::string& model_id,
                                const std::string& capability_name);

// Start and the in-use pill: the model becomes the capability's (the engine
// switches to it) and its workspace opens; refused while a switch to another
// model runs.
void use_model(Frame& frame, CapabilityTab tab, const std::string& model_id);
// A row menu's set default: starts the switch and stays on the models page
// (the started switch closes the menu).
void set_default_model(Frame& frame, CapabilityTab tab, const std::string& model_id);

// Downloads and their warning row.
void install_model(Frame& frame, const std::string& model_id);
void force_download(Frame& frame);
void cancel_download_warning(Frame& frame);

// Row menu items that open a panel or dialog owned elsewhere.
void open_params_from_menu(Frame& frame, const std::string& model_id, const std::string& title,
                           const std::string& category);
void open_speed_test_from_menu(Frame& frame, const std::string& model_id);

// Notice dismissals.
void dismiss_removal_error(Frame& frame);
void dismiss_download_error(Frame& frame);

}  // namespace ardvex::desktop
