#include "ui/widgets/card_surface.hpp"

#include "ui/widgets/shadow.hpp"

namespace ardvex::desktop {

CardSurface::CardSurface(QWidget* parent) : QFrame(parent) {
  setProperty("ui", QStringLiteral("card"));
  setAttribute(Qt::WA_StyledBackground);
  render_theme();
}

void CardSurface::render_theme() {
  apply_shadow(this, card_shadow());
}

}  // namespace ardvex::desktop
