// The models page's Import button: "+ Import" ("+ Scanning…" while the open
// panel is busy) with a badge counting the candidates ready to import while
// the panel is closed. A click opens or closes the panel.
#pragma once

#include <QPushButton>

#include "app/desktop.hpp"

class QLabel;

namespace ardvex::desktop {

class UpdateFrame;
class PillBadge;

class ImportButton : public QPushButton {
  Q_OBJECT
 public:
  explicit ImportButton(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);
  PillBadge* badge() const { return badge_; }

 private:
  QLabel* label_;
  PillBadge* badge_;
};

}  // namespace ardvex::desktop
