#include "sidebar/nav_items.hpp"

#include <QPainter>

#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/shadow.hpp"

namespace ardvex::desktop {

namespace {
constexpr int kIconPx = 16;
// The button style puts only about 4 px between icon and text; the row's
// design asks for 0.75 rem, so the icon carries the rest as blank space.
constexpr int kIconGapPx = 8;

QIcon icon_with_gap(std::string_view name, const QColor& color) {
  constexpr qreal kRatio = 2.0;
  QPixmap padded(static_cast<int>((kIconPx + kIconGapPx) * kRatio), static_cast<int>(kIconPx * kRatio));
  padded.setDevicePixelRatio(kRatio);
  padded.fill(Qt::transparent);
  QPainter painter(&padded);
  painter.drawPixmap(0, 0, icon_pixmap(name, color, kIconPx, kRatio));
  painter.end();
  return QIcon(padded);
}
}  // namespace

NavRow::NavRow(const NavItem& item, UpdateFrame& frame, QWidget* parent) : QPushButton(parent), item_(item) {
  setObjectName(to_qstring(item.key));
  setProperty("ui", QStringLiteral("nav-item"));
  setCursor(Qt::PointingHandCursor);
  setIconSize(QSize(kIconPx + kIconGapPx, kIconPx));
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QPushButton::clicked, this,
          [this, &frame] { frame.update([page = item_.page](Frame& f) { navigate_to_page(f, page); }); });
}

void NavRow::render(DesktopPage current) {
  const QString label = tr_key(item_.key);
  if (text() != label) setText(label);
  selected_ = navigation_page(current) == item_.page;
  set_style_property(this, "selected", selected_ ? QStringLiteral("true") : QStringLiteral("false"));
  set_hover_look(this, selected_ ? HoverLook::None : HoverLook::WashAccentText);
  if (selected_)
    apply_shadow(this, {role::nav_glow, 0, 6, 20, -6});
  else
    clear_shadow(this);
  paint_icon();
}

// The icon follows the row's text colour, which the style sheet changes on
// hover; the icon has to be repainted to match.
void NavRow::paint_icon() {
  const ColorPair& color = selected_ ? role::on_accent : hovered_ ? role::accent_soft : role::ink_muted;
  setIcon(icon_with_gap(item_.icon, to_qcolor(color.pick())));
}

void NavRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  paint_icon();
  QPushButton::enterEvent(event);
}

void NavRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  paint_icon();
  QPushButton::leaveEvent(event);
}

}  // namespace ardvex::desktop
