#include "ui/widgets/primary_button.hpp"

#include <QWidget>

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/box_shadow.hpp"
#include "ui/widgets/shadow.hpp"

namespace ardvex::desktop {

namespace {
QString primary_rules() {
  return QStringLiteral(
             "*[ui=\"primary\"] { background: %1; color: %2; border: none; border-radius: 10px; "
             "font-size: %3px; font-weight: 700; padding: 8px 18px; }\n")
      .arg(css(fill::accent_gradient_fill()), css(role::on_accent))
      .arg(kTextSm);
}
const RegisterStyleFragment kPrimaryStyle{StyleRank::Widget, "primary", primary_rules};
}  // namespace

QWidget* gradient_primary_button(QWidget* element) {
  set_style_property(element, "ui", QStringLiteral("primary"));
  element->setAttribute(Qt::WA_StyledBackground);
  element->setCursor(Qt::PointingHandCursor);
  // The glow is painted underneath rather than as an effect: the hover fade
  // is the element's one effect.
  element->setGraphicsEffect(nullptr);
  if (!element->property("glow").toBool()) {
    element->setProperty("glow", true);
    (new BoxShadow(element, 10, ShadowHost::PastPlainContainers))->set_layers({accent_button_shadow()});
  }
  set_hover_look(element, HoverLook::Fade92);
  return element;
}

}  // namespace ardvex::desktop
