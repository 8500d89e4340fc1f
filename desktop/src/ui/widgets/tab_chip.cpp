#include "ui/widgets/tab_chip.hpp"

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

namespace {
QString tab_chip_rules() {
  return QStringLiteral(
             "*[ui=\"tab-chip\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 11px; "
             "padding: 8px 16px; font-size: %4px; font-weight: 700; }\n"
             "*[ui=\"tab-chip\"][selected=\"true\"] { background: %5; color: %6; border: 1px solid "
             "transparent; }\n")
      .arg(css(role::card_bg), css(role::ink), css(role::line))
      .arg(kTextSm)
      .arg(css(fill::accent_gradient_fill()), css(role::on_accent));
}
const RegisterStyleFragment kTabChipStyle{StyleRank::Widget, "tab-chip", tab_chip_rules};
}  // namespace

namespace {
constexpr int kChipIconPx = 15;
// Qt's button puts about 4 px between icon and label; the chip asks 0.5 rem.
constexpr int kChipIconGapPx = kRemPx / 2 - 4;
}  // namespace

TabChip::TabChip(const QString& element_id, IconRef icon, QWidget* parent)
    : QPushButton(parent), icon_(icon) {
  setObjectName(element_id);
  setProperty("ui", QStringLiteral("tab-chip"));
  setCursor(Qt::PointingHandCursor);
  // Reached by Tab; a click leaves no focus border behind.
  setFocusPolicy(Qt::TabFocus);
  setIconSize(QSize(kChipIconPx + kChipIconGapPx, kChipIconPx));
}

void TabChip::set(const QString& label, bool selected) {
  set_button_text(this, label);
  selected_ = selected;
  set_style_property(this, "selected", selected ? QStringLiteral("true") : QStringLiteral("false"));
  set_hover_look(this, selected ? HoverLook::None : HoverLook::BorderAccent);
  const QColor color = to_qcolor((selected ? role::on_accent : role::ink).pick());
  if (icon().isNull() || icon_color_ != color.rgba()) {
    icon_color_ = color.rgba();
    setIcon(padded_icon(icon_, color, kChipIconPx, kChipIconGapPx));
  }
}

}  // namespace ardvex::desktop
