#include "app/page_registry.hpp"

#include <algorithm>

#include "app/update_frame.hpp"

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
