// Application start on the UI thread, in order: preferences, the language
// and theme flags, the application theme, then the main window with its
// state and the initial background loads. Saved settings that do not
// arrive within the start-up budget land later (app/saved_settings.hpp);
// the window never waits longer than the budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/engine_status.hpp"
#include "serve/engine_health.hpp"

class QApplication;

namespace ardvex::desktop {

class MainWindow;

// How long start-up waits for the preferences before opening with defaults.
inline constexpr std::chrono::milliseconds kStartUpPrefsTimeout{2000};

struct StartUpTimings {
  std::chrono::milliseconds prefs_budget = kStartUpPrefsTimeout;
  std::chrono::milliseconds status_interval = kEngineStatusInterval;
  // The port shown until the saved one is read; nothing is ever sent or
  // probed there (tests give one of their own).
  std::uint16_t unread_port = kDefaultEnginePort;
};

std::unique_ptr<MainWindow> run_desktop_app(QApplication& app, const std::filesystem::path& cli_program,
                                            const StartUpTimings& timings = {});

}  // namespace ardvex::desktop
