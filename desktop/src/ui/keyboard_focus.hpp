// Marks the control that took focus from the keyboard, so that the focus
// ring is drawn only then: a click that hides the focused control makes Qt
// hand focus on as if by Tab, and that must not light up another control.
// The mark is the dynamic property "kbfocus" ("true" while it holds), which
// the focus rules of the style sheet select on.
#pragma once

#include <QObject>

class QWidget;

namespace ardvex::desktop {

class KeyboardFocusMarks : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool pointer_last_ = false;  // the last input was a press of a pointer
};

}  // namespace ardvex::desktop
