// The window content: the sidebar at the left and the current page beside
// it, with the overlay host above both. Pages are created on first show and
// kept; render() shows the page of the state and renders the sidebar and
// that page.
#pragma once

#include <QWidget>
#include <map>
#include <memory>

#include "app/desktop.hpp"

class QScrollArea;
class QStackedWidget;

namespace ardvex::desktop {

class UpdateFrame;
class Sidebar;
class PageView;
class OverlayHost;
class TitleBar;
class ModelDialogs;
class BenchDialog;

class RootView : public QWidget {
  Q_OBJECT
 public:
  RootView(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);
  PageView* current_page() const { return current_; }
  // The layers above the page stack (scrims, popups, dialogs).
  OverlayHost* overlays() const { return overlays_; }
  ~RootView() override;

 protected:
  // The backdrop and its two soft glows behind everything.
  void paintEvent(QPaintEvent* event) override;

 private:
  void render_bench_dialog(const Desktop& desktop);
  TitleBar* title_bar_;
  UpdateFrame& frame_;
  Sidebar* sidebar_;
  QStackedWidget* pages_;
  QScrollArea* content_;
  std::map<PageKind, PageView*> built_;
  PageView* current_ = nullptr;
  OverlayHost* overlays_;
  std::unique_ptr<ModelDialogs> dialogs_;
  // Above every page while a model is under test; built on first use.
  BenchDialog* bench_dialog_ = nullptr;
};

// The overlay host of the window that holds `widget`; null while it is not
// inside a root view.
OverlayHost* overlay_host_of(QWidget* widget);

}  // namespace ardvex::desktop
