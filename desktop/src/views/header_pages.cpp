// The pages that so far show only their header, each registered here until
// it gets a view of its own.
#include "app/account_status.hpp"
#include "app/update_frame.hpp"
#include "views/header_page.hpp"
#include "views/page_registry.hpp"

namespace ardvex::desktop {

namespace {

template <HeaderKeys (*Keys)()>
PageView* header_page(UpdateFrame&) {
  return new HeaderPage([](const Desktop&) { return Keys(); });
}

constexpr HeaderKeys account_keys() {
  return {"account.title", "account.subtitle"};
}

const RegisterPage kAccount{
    {PageKind::Account, "page-account", header_page<account_keys>, spawn_refresh_account_status}};

const RegisterShots kHeaderPageShots{{
    {.name = "account", .page = DesktopPage::of(PageKind::Account), .state = signed_in_shot},
}};

}  // namespace

}  // namespace ardvex::desktop
