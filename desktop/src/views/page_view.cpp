#include "views/page_view.hpp"

#include <string>

#include "app/page_registry.hpp"
#include "common/crash_hook.hpp"
#include "ui/qt_text.hpp"

namespace ardvex::desktop {

PageView* create_page_view(PageKind kind, UpdateFrame& frame) {
  const PageRegistration* page = find_page(kind);
  if (!page) desktop_panic("no page is registered for kind " + std::to_string(static_cast<int>(kind)));
  PageView* view = page->create(frame);
  view->setObjectName(to_qstring(page->id));
  return view;
}

}  // namespace ardvex::desktop
