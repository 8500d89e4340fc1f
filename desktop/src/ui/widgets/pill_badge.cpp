#include "ui/widgets/pill_badge.hpp"

#include "ui/app_theme.hpp"

namespace ardvex::desktop {

PillBadge::PillBadge(QWidget* parent) : QLabel(parent) {
  setProperty("ui", QStringLiteral("pill"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillBadge::set(const QString& label, Rgba background, Rgba text) {
  if (this->text() != label) setText(label);
  // Fully rounded: half the height, which the fixed padding and size give.
  const int height = QFontMetrics(font()).height() + 4;
  const QString sheet =
      QStringLiteral(
          "background: %1; color: %2; border-radius: %3px; padding: 2px 8px; font-size: %4px; "
          "font-weight: 700;")
          .arg(css(background), css(text))
          .arg(height / 2)
          .arg(kTextXs);
  if (styleSheet() != sheet) setStyleSheet(sheet);
}

PillBadge* pill_badge(const QString& label, Rgba background, Rgba text, QWidget* parent) {
  auto* badge = new PillBadge(parent);
  badge->set(label, background, text);
  return badge;
}

}  // namespace ardvex::desktop
