// Shadows as one drop-shadow effect per widget. A widget holds at most one
// effect, so applying a shadow replaces any earlier one; the colour is
// picked from the theme each time, so renders re-apply it.
#pragma once

#include "ui/palette.hpp"

class QWidget;

namespace ardvex::desktop {

void apply_shadow(QWidget* widget, const Shadow& shadow);
void clear_shadow(QWidget* widget);

// Shared shadows.
Shadow card_shadow();
// Under a popup list (the language picker, the history panel).
Shadow popup_shadow();
// The glow under a primary gradient button.
Shadow accent_button_shadow();

}  // namespace ardvex::desktop
