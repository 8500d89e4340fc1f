#include "ui/widgets/shadow.hpp"

#include <QGraphicsDropShadowEffect>
#include <QWidget>

namespace ardvex::desktop {

void apply_shadow(QWidget* widget, const Shadow& shadow) {
  auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsDropShadowEffect(widget);
    widget->setGraphicsEffect(effect);  // deletes the widget's previous effect
  }
  // A drop-shadow effect has no spread: a negative spread pulls the shadow
  // in, which a smaller blur approximates. Unchanged values are not set
  // again, which would repaint the widget and what lies under it.
  const qreal blur = std::max(0.0, shadow.blur + std::min(0.0, shadow.spread));
  const QPointF offset(shadow.x, shadow.y);
  const QColor color = to_qcolor(shadow.color.pick());
  if (effect->blurRadius() != blur) effect->setBlurRadius(blur);
  if (effect->offset() != offset) effect->setOffset(offset);
  if (effect->color() != color) effect->setColor(color);
}

void clear_shadow(QWidget* widget) {
  if (widget->graphicsEffect()) widget->setGraphicsEffect(nullptr);
}

Shadow card_shadow() {
  return {role::card_shadow, 0, 16, 38, -12};
}
Shadow popup_shadow() {
  return {role::card_shadow, 0, 8, 28, 0};
}
Shadow accent_button_shadow() {
  return {role::accent_glow, 0, 5, 24, -2};
}

}  // namespace ardvex::desktop
