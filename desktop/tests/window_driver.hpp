// Drives a real main window offscreen: updates that render, clicks on the
// visible control of an id (both conversation tabs hold a composer, so ids
// repeat across hidden tabs).
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <memory>

#include "app/update_frame.hpp"
#include "main/main_window.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop::testing {

struct WindowDriver {
  std::unique_ptr<MainWindow> window;

  // Runs `handler` in an update that asks for a render, then renders.
  template <class Handler>
  void update(Handler&& handler) {
    window->frame().update([&handler](Frame& f) {
      handler(f);
      f.rerender();
    });
    settle();
  }
  // A window in the light theme and Chinese, beside no program at all:
  // every background read fails at once and changes nothing shown.
  void open_without_program(QSize size) {
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
    window->resize(size);
    window->show();
  }
  void settle() {
    QCoreApplication::processEvents();
    window->frame().flush();
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const QString& id) {
    return window->findChild<T*>(id);
  }
  template <class T = QWidget>
  T* shown(const QString& id) {
    for (T* w : window->findChildren<T*>(id))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // Clicks the visible control `id`; false when none shows.
  bool click(const QString& id) {
    QWidget* w = shown(id);
    if (!w) return false;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
    return true;
  }
  // Clicks the visible control `id` and renders what the click itself
  // decided, without running the event loop, so no background result can
  // land first; false when none shows.
  bool press(const QString& id) {
    QWidget* w = shown(id);
    if (!w) return false;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    window->frame().flush();
    return true;
  }
  const Desktop& state() { return window->frame().state(); }
};

}  // namespace ardvex::desktop::testing
