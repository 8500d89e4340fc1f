#include "ui/widgets/plain_widgets.hpp"

#include "ui/qt_text.hpp"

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

void set_label_text(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

void set_button_text(QAbstractButton* button, const QString& text) {
  const QString shown = control_text(text);
  if (button->text() != shown) button->setText(shown);
}

}  // namespace ardvex::desktop
