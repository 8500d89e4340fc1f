#include "ui/keyboard_focus.hpp"

#include <QEvent>
#include <QFocusEvent>
#include <QStyle>
#include <QWidget>

namespace ardvex::desktop {

namespace {

void mark(QWidget& widget, bool keyboard) {
  const QString value = keyboard ? QStringLiteral("true") : QStringLiteral("false");
  if (widget.property("kbfocus").toString() == value) return;
  widget.setProperty("kbfocus", value);
  widget.style()->unpolish(&widget);
  widget.style()->polish(&widget);
  widget.update();
}

}  // namespace

bool KeyboardFocusMarks::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      pointer_last_ = false;
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
      pointer_last_ = true;
      break;
    case QEvent::FocusIn:
      if (auto* widget = qobject_cast<QWidget*>(watched)) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool by_keys =
            reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        mark(*widget, by_keys && !pointer_last_);
      }
      break;
    case QEvent::FocusOut:
      if (auto* widget = qobject_cast<QWidget*>(watched)) mark(*widget, false);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace ardvex::desktop
