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

constexpr HeaderKeys engine_keys() {
  return {"engine.title", "engine.subtitle"};
}
constexpr HeaderKeys models_keys() {
  return {"models.title", "models.subtitle"};
}
constexpr HeaderKeys finetune_keys() {
  return {"finetune.title", "finetune.subtitle"};
}
constexpr HeaderKeys connect_keys() {
  return {"connect.title", "connect.subtitle"};
}

const RegisterPage kEngine{{PageKind::Engine, "page-engine", header_page<engine_keys>}};
const RegisterPage kModels{{PageKind::Models, "page-models", header_page<models_keys>}};
const RegisterPage kFinetune{
    {PageKind::Finetune, "page-finetune", header_page<finetune_keys>, spawn_refresh_account_status}};
const RegisterPage kIntegrations{{PageKind::Integrations, "page-integrations", header_page<connect_keys>}};

const RegisterShots kHeaderPageShots{{
    {.name = "engine", .page = DesktopPage::of(PageKind::Engine)},
    {.name = "models", .page = DesktopPage::of(PageKind::Models), .state = signed_in_shot},
    {.name = "finetune", .page = DesktopPage::of(PageKind::Finetune), .state = signed_in_shot},
    {.name = "integrations", .page = DesktopPage::of(PageKind::Integrations), .state = signed_in_shot},
}};

}  // namespace

}  // namespace ardvex::desktop
