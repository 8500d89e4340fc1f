#include "views/page_registry.hpp"

#include <algorithm>

#include "app/update_frame.hpp"
#include "main/crash_hook.hpp"
#include "ui/qt_text.hpp"

namespace ardvex::desktop {

namespace {
// Filled by static registrations before main(); read-only afterwards.
std::vector<PageRegistration>& pages() {
  static std::vector<PageRegistration> registered;
  return registered;
}
std::vector<ScreenshotShot>& shots() {
  static std::vector<ScreenshotShot> registered;
  return registered;
}
}  // namespace

RegisterPage::RegisterPage(const PageRegistration& page) {
  pages().push_back(page);
}

const PageRegistration* find_page(PageKind kind) {
  for (const PageRegistration& page : pages())
    if (page.kind == kind) return &page;
  return nullptr;
}

std::vector<PageRegistration> registered_pages() {
  auto sorted = pages();
  std::sort(sorted.begin(), sorted.end(),
            [](const PageRegistration& a, const PageRegistration& b) { return a.kind < b.kind; });
  return sorted;
}

PageView* create_page_view(PageKind kind, UpdateFrame& frame) {
  const PageRegistration* page = find_page(kind);
  if (!page) desktop_panic("no page is registered for kind " + std::to_string(static_cast<int>(kind)));
  PageView* view = page->create(frame);
  view->setObjectName(to_qstring(page->id));
  return view;
}

RegisterShots::RegisterShots(std::vector<ScreenshotShot> rows) {
  for (auto& row : rows) shots().push_back(std::move(row));
}

std::vector<ScreenshotShot> registered_shots() {
  auto sorted = shots();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ScreenshotShot& a, const ScreenshotShot& b) { return a.name < b.name; });
  return sorted;
}

void signed_in_shot(Frame& frame) {
  sign_in_for_shot(frame, "lin.wei@example.com");
}

void sign_in_for_shot(Frame& frame, std::string email) {
  frame.state().logged_in = true;
  frame.state().account_status_known = true;
  frame.state().account = AccountInfo{std::move(email), "pro_plus", 12.5};
  frame.rerender();
}

}  // namespace ardvex::desktop
