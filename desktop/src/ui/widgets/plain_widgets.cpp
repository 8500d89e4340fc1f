#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

QLabel* styled_label(const char* ui, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setProperty("ui", QString::fromLatin1(ui));
  return label;
}

QPushButton* styled_button(const QString& element_id, const char* ui, HoverLook hover, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(element_id);
  button->setProperty("ui", QString::fromLatin1(ui));
  button->setCursor(Qt::PointingHandCursor);
  set_hover_look(button, hover);
  return button;
}

}  // namespace ardvex::desktop
