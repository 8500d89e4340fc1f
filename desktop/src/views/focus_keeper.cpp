#include "views/focus_keeper.hpp"

#include <QApplication>
#include <limits>

namespace ardvex::desktop {
namespace {

bool can_take_focus(const QWidget* w) {
  return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

QPoint centre_in_window(const QWidget* w) {
  return w->mapTo(w->window(), w->rect().center());
}

// The control under `area` that can take focus and lies nearest `centre`.
QWidget* nearest_control(QWidget* area, QPoint centre) {
  QWidget* best = nullptr;
  int best_distance = std::numeric_limits<int>::max();
  for (QWidget* w : area->findChildren<QWidget*>()) {
    if (!can_take_focus(w)) continue;
    const int distance = (centre_in_window(w) - centre).manhattanLength();
    if (distance < best_distance) best = w, best_distance = distance;
  }
  return best;
}

}  // namespace

FocusKeeper::FocusKeeper(QWidget* page, std::vector<QWidget*> chrome) {
  for (QWidget* w : chrome) chrome_.emplace_back(w);
  QWidget* focused = QApplication::focusWidget();
  if (!page || !focused || !page->isAncestorOf(focused)) return;
  focused_ = focused;
  focused_id_ = focused->objectName();
  centre_ = centre_in_window(focused);
  for (QWidget* w = focused->parentWidget(); w; w = w->parentWidget()) {
    ancestors_.emplace_back(w);
    if (w == page) break;
  }
}

bool FocusKeeper::focus_fell_out(const QWidget* page) const {
  if (!focused_.isNull() && can_take_focus(focused_) && focused_->hasFocus()) return false;
  const QWidget* now = QApplication::focusWidget();
  if (!now) return true;
  if (page->isAncestorOf(now)) return false;
  for (const QPointer<QWidget>& part : chrome_)
    if (part && (part == now || part->isAncestorOf(now))) return true;
  // Somewhere else on purpose (a dialog or popup took it).
  return false;
}

void FocusKeeper::restore(QWidget* page) const {
  if (ancestors_.empty() || !page || !page->isVisible() || !focus_fell_out(page)) return;
  if (!focused_id_.isEmpty()) {
    for (QWidget* w : page->findChildren<QWidget*>(focused_id_)) {
      if (w != focused_ && can_take_focus(w)) {
        w->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
  }
  for (const QPointer<QWidget>& area : ancestors_) {
    if (!area || !area->isVisible() || !(area == page || page->isAncestorOf(area))) continue;
    if (QWidget* next = nearest_control(area, centre_)) {
      next->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  page->setFocus(Qt::OtherFocusReason);
}

}  // namespace ardvex::desktop
