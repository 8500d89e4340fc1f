// A vertical scroll area that asks for its content's whole height and
// scrolls only when its layout gives it less: a stack of notices that
// shows whole in a tall window and yields, scrolling, in a short one.
// It never shrinks below `least_height` (or its content, when smaller).
// Whoever changes the content in a render calls updateGeometry() then, so
// the new height is laid out in the same pass; the area also follows its
// content's own layout changes, a turn of the event loop later.
#pragma once

#include <QScrollArea>

namespace ardvex::desktop {

class FitScrollArea : public QScrollArea {
  Q_OBJECT
 public:
  FitScrollArea(QWidget* content, int least_height, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int content_height() const;
  int least_height_;
};

}  // namespace ardvex::desktop
