// Plain labels and buttons whose look comes from a module's style rules
// (selected by their "ui" property), and the setter that changes a text
// only when it differs, so that a render pass does not relayout.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "ui/hover.hpp"

namespace ardvex::desktop {

QLabel* styled_label(const char* ui, QWidget* parent = nullptr);
// A pointing-hand button with an element id, a "ui" look and a hover look.
QPushButton* styled_button(const QString& element_id, const char* ui, HoverLook hover, QWidget* parent = nullptr);

// Set a text only when it differs. A button shows its text as written:
// "&" is no shortcut mark there.
void set_label_text(QLabel* label, const QString& text);
void set_button_text(QAbstractButton* button, const QString& text);

}  // namespace ardvex::desktop
