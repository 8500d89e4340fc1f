// The primary look: accent gradient, white bold text, a glow underneath (the
// only shadow the element keeps) and a slight fade on hover.
#pragma once

class QWidget;

namespace ardvex::desktop {

// Styles `element` in place and returns it.
QWidget* gradient_primary_button(QWidget* element);

}  // namespace ardvex::desktop
