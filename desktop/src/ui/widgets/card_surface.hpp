// The card: background, a 1 px border, 16 px corners and a soft shadow. It
// has no layout or padding of its own; callers add both.
#pragma once

#include <QFrame>

namespace ardvex::desktop {

class CardSurface : public QFrame {
 public:
  explicit CardSurface(QWidget* parent = nullptr);
  // Re-picks the shadow colour for the current theme.
  void render_theme();
};

}  // namespace ardvex::desktop
