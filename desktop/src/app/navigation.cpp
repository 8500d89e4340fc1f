#include "app/navigation.hpp"

#include "app/finetune_ops/finetune_steps.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"

namespace ardvex::desktop {

void refresh_page_data(Frame& frame, DesktopPage page) {
  Desktop& desktop = frame.state();
  // The models page's menus do not follow to another page.
  if (page.kind != PageKind::Models) {
    desktop.library.open_menu_key.reset();
    desktop.library.remove_confirm_model_id.reset();
    desktop.library.capability_edit_model_id.reset();
  }
  desktop.page = page;
  if (page.kind == PageKind::Capability && (page.tab == CapabilityTab::Chat || page.tab == CapabilityTab::Code))
    desktop.workspace.conversation_scroll_to_end = true;
  if (page.kind == PageKind::Finetune) derive_finetune_step(desktop.finetune);
  // A page's own reads start here; pages without reads only switch.
  if (const PageRegistration* registered = find_page(page.kind); registered && registered->on_enter)
    registered->on_enter(frame);
  frame.rerender();
}

void navigate_to_page(Frame& frame, DesktopPage page) {
  refresh_page_data(frame, page);
}

void open_account_page(Frame& frame) {
  refresh_page_data(frame, DesktopPage::of(PageKind::Account));
}

// A tab switch only shows another tab: the lists it shows were read at
// start and are read again by what changes them, so no read starts here.
void choose_capability_page(Frame& frame, CapabilityTab tab) {
  frame.state().page = DesktopPage::capability(tab);
  frame.rerender();
}

void dismiss_model_popups(Frame& frame) {
  LibraryState& library = frame.state().library;
  library.open_menu_key.reset();
  library.remove_confirm_model_id.reset();
  frame.rerender();
}

void dismiss_capability_popups(Frame& frame) {
  WorkspaceState& workspace = frame.state().workspace;
  workspace.translate_lang_picker_open = false;
  workspace.history_panel_open = false;
  frame.rerender();
}

}  // namespace ardvex::desktop
