// Keeping keyboard focus on the page across a render. A focused control
// that a render hides, disables or deletes makes Qt move focus on along the
// tab chain, which from a page ends on the sidebar's first row. The keeper
// notes the focus before the render and, when it has left the page that
// way, gives it to the control that took the old one's place (the same id,
// else the nearest control in the nearest part of the page still shown),
// else to the page itself.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

namespace ardvex::desktop {

class FocusKeeper {
 public:
  // `page` is the shown page; `chrome` the parts around it (sidebar, title
  // bar) that focus must not fall to.
  FocusKeeper(QWidget* page, std::vector<QWidget*> chrome);
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

  // After the render; `page` may be another page than before.
  void restore(QWidget* page) const;

 private:
  bool focus_fell_out(const QWidget* page) const;

  QPointer<QWidget> focused_;
  QString focused_id_;
  std::vector<QPointer<QWidget>> ancestors_;  // nearest first, up to the page
  QPoint centre_;                             // in the window's coordinates
  std::vector<QPointer<QWidget>> chrome_;
};

}  // namespace ardvex::desktop
