// The pages that so far show only their header, each registered here until
// it gets a view of its own.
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

const RegisterPage kEngine{{PageKind::Engine, "page-engine", header_page<engine_keys>}};
const RegisterPage kModels{{PageKind::Models, "page-models", header_page<models_keys>}};

const RegisterShots kHeaderPageShots{{
    {.name = "engine", .page = DesktopPage::of(PageKind::Engine)},
    {.name = "models", .page = DesktopPage::of(PageKind::Models), .state = signed_in_shot},
}};

}  // namespace

}  // namespace ardvex::desktop
