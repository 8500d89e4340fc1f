#include "ui/widgets/tab_chip.hpp"

#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"

namespace ardvex::desktop {

TabChip::TabChip(const QString& element_id, std::string icon, QWidget* parent)
    : QPushButton(parent), icon_(std::move(icon)) {
  setObjectName(element_id);
  setProperty("ui", QStringLiteral("tab-chip"));
  setCursor(Qt::PointingHandCursor);
  setIconSize(QSize(15, 15));
}

void TabChip::set(const QString& label, bool selected) {
  if (text() != label) setText(label);
  selected_ = selected;
  set_style_property(this, "selected", selected ? QStringLiteral("true") : QStringLiteral("false"));
  set_hover_look(this, selected ? HoverLook::None : HoverLook::BorderAccent);
  setIcon(themed_icon(icon_, to_qcolor((selected ? role::on_accent : role::ink).pick()), 15));
}

}  // namespace ardvex::desktop
