#include "app/navigation.hpp"

#include "app/account_status.hpp"
#include "app/update_frame.hpp"

namespace ardvex::desktop {

void refresh_page_data(Frame& frame, DesktopPage page) {
  frame.state().page = page;
  // A page's own reads start here, keyed by its kind; pages without reads
  // of their own only switch.
  switch (page.kind) {
    case PageKind::Account:
    case PageKind::Finetune:
      spawn_refresh_account_status(frame);
      break;
    case PageKind::Engine:
    case PageKind::Capabilities:
    case PageKind::Capability:
    case PageKind::Models:
    case PageKind::Integrations:
    case PageKind::Settings:
      break;
  }
  frame.rerender();
}

void navigate_to_page(Frame& frame, DesktopPage page) {
  refresh_page_data(frame, page);
}

void open_account_page(Frame& frame) {
  refresh_page_data(frame, DesktopPage::of(PageKind::Account));
}

}  // namespace ardvex::desktop
