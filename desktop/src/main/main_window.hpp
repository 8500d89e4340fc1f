// The single main window: 1120 × 760 centred, at least 880 × 600, titled
// with the product name. It owns the update frame and the root view, and
// renders the view after each gathered batch of state changes. Ctrl+Q
// quits; the close button hides the window while a tray exists and quits
// otherwise — the window itself is never destroyed by a close request.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/update_frame.hpp"

namespace ardvex::desktop {

class RootView;

inline constexpr QSize kMainWindowSize{1120, 760};
inline constexpr QSize kMainWindowMinimumSize{880, 600};

struct MainWindowHooks {
  // Whether a tray icon exists; the close button decides by it. By
  // default: whether a tray has registered its state.
  std::function<bool()> tray_present;
  std::function<void()> quit;  // default: quit_desktop
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(Desktop state, std::filesystem::path cli_program, MainWindowHooks hooks = {});
  ~MainWindow() override;

  UpdateFrame& frame() { return *frame_; }
  RootView* root_view() const { return root_; }
  // Renders now instead of at the next turn of the event loop.
  void render_now();
  // Ends the program (Ctrl+Q and the tray's Quit).
  void quit() { hooks_.quit(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  MainWindowHooks hooks_;
  UpdateFrame* frame_;
  RootView* root_;
};

// The handle by which the tray reaches the state (`DesktopRef`); null while
// no window lives.
QPointer<UpdateFrame> desktop_ref();

}  // namespace ardvex::desktop
