#include "views/search/kb_widgets.hpp"

#include "ui/hover.hpp"
#include "ui/widgets/primary_button.hpp"

namespace ardvex::desktop {

QPushButton* kb_row_button(const QString& element_id, QWidget* parent) {
  return styled_button(element_id, "kb-row-button", HoverLook::BorderAccent, parent);
}

QPushButton* kb_primary_button(const QString& element_id, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(element_id);
  button->setCursor(Qt::PointingHandCursor);
  gradient_primary_button(button);
  return button;
}

QWidget* kb_divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setProperty("ui", QStringLiteral("kb-divider"));
  line->setAttribute(Qt::WA_StyledBackground);
  line->setFixedHeight(1);
  return line;
}

}  // namespace ardvex::desktop
