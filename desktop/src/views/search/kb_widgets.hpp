// Small pieces the knowledge-base page shares between its two halves: the
// outlined row button, the primary button and the divider. Their looks live in the page's style fragment (kb_style.cpp).
#pragma once

#include <QPushButton>
#include <QString>

#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

// Small outlined button (0.75 rem bold, 9 px corners) whose border turns to
// the accent on hover.
QPushButton* kb_row_button(const QString& element_id, QWidget* parent = nullptr);
// The primary gradient button.
QPushButton* kb_primary_button(const QString& element_id, QWidget* parent = nullptr);
QWidget* kb_divider(QWidget* parent = nullptr);

}  // namespace ardvex::desktop
