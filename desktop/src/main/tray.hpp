// The tray icon and its menu: whether the engine runs and on which port,
// starting and stopping it, the local endpoint, the main window and its
// pages, the update and quitting. Built once after the main window opened;
// without a system tray nothing is built and the desktop runs on without
// one (closing the window then quits). Menu items carry their ids as
// objectNames; the menu is relabelled from `Desktop` about once a second.
#pragma once

#include <QImage>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/capability_kind.hpp"
#include "main/tray_handles.hpp"

namespace ardvex::desktop {

class MainWindow;

// The loop ticks every 150 ms and relabels every 7th tick.
inline constexpr std::chrono::milliseconds kTrayTick{150};
inline constexpr unsigned kTrayRelabelTicks = 7;

class TrayMenu : public QObject {
  Q_OBJECT
 public:
  TrayMenu(MainWindow& window, TrayState state);
  ~TrayMenu() override;
  const TrayState& state() const { return state_; }
  void tick();

 private:
  MainWindow& window_;
  TrayState state_;
  std::unique_ptr<TrayRegistration> registration_;
  QTimer loop_;
  unsigned ticks_ = 0;
};

// Appends the tray's items to `menu`, labelled as at creation.
TrayState fill_tray_menu(QMenu& menu);
// Builds the tray for `window` (owned by the window); null without a tray.
TrayMenu* build_tray_menu(MainWindow& window);
void refresh_tray_menu(const TrayState& tray, const Desktop& desktop);
void handle_tray_menu_event(std::string_view id, MainWindow& window);

// The capability number of a "cap:<n>" id (0..5, an optional "+"), or nothing.
std::optional<CapabilityKind> tray_capability_of(std::string_view id);
// "<name>[ · <model>][ · <Get>]".
std::string format_capability_label_with_model(CapabilityKind kind, const std::string& model_name,
                                               bool has_model);
// The 32 × 32 black water drop, antialiased by 3 × 3 samples per pixel.
QImage tray_icon_image();

// Shows the window, which may be hidden, brings it to the front and gives
// it the focus.
void show_main_window(MainWindow& window);

}  // namespace ardvex::desktop
