// The models page's Import button: "+ Import" ("+ Scanning…" while the open
// panel scans) with a badge counting the candidates ready to import while
// the panel is closed. A click opens or closes the panel.
#pragma once

#include <QPushButton>

#include "app/desktop.hpp"

class QLabel;

namespace ardvex::desktop {

class UpdateFrame;
class PillBadge;

// "+ Scanning…" only while a scan runs for the open panel: a scan that a
// visit of the page set off behind a closed panel is no work the user
// asked for. Else "+ Import".
QString import_button_label(const ImportState& imports);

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
