// A page of the main window: built once, then brought in line with the
// state by render() on every render pass. A page keeps no state of its own
// beyond its widgets; controls with ids carry them as objectNames.
#pragma once

#include <QWidget>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class PageView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void render(const Desktop& desktop) = 0;
};

class UpdateFrame;

// Builds the registered page of `kind` with its id set; a kind without a
// registered page is a fault.
PageView* create_page_view(PageKind kind, UpdateFrame& frame);

}  // namespace ardvex::desktop
