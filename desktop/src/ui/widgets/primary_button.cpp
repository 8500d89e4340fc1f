#include "ui/widgets/primary_button.hpp"

#include <QWidget>

#include "ui/hover.hpp"
#include "ui/widgets/shadow.hpp"

namespace ardvex::desktop {

QWidget* gradient_primary_button(QWidget* element) {
  set_style_property(element, "ui", QStringLiteral("primary"));
  element->setAttribute(Qt::WA_StyledBackground);
  element->setCursor(Qt::PointingHandCursor);
  apply_shadow(element, accent_button_shadow());
  set_hover_look(element, HoverLook::Fade92);
  return element;
}

}  // namespace ardvex::desktop
