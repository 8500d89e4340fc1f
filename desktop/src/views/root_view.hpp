// The window content: the sidebar at the left and the current page beside
// it. Pages are created on first show and kept; render() shows the page of
// the state and renders the sidebar and that page.
#pragma once

#include <QWidget>
#include <map>

#include "app/desktop.hpp"

class QStackedWidget;

namespace ardvex::desktop {

class UpdateFrame;
class Sidebar;
class PageView;

class RootView : public QWidget {
 public:
  RootView(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);
  PageView* current_page() const { return current_; }

 private:
  UpdateFrame& frame_;
  Sidebar* sidebar_;
  QStackedWidget* pages_;
  std::map<PageKind, PageView*> built_;
  PageView* current_ = nullptr;
};

}  // namespace ardvex::desktop
