#include "main/start_up.hpp"

#include <QApplication>
#include <chrono>

#include "app/account_status.hpp"
#include "app/model_library.hpp"
#include "app/autostart.hpp"
#include "app/conversation_history.hpp"
#include "app/api_key.hpp"
#include "app/desktop_prefs.hpp"
#include "app/engine_status.hpp"
#include "app/kb_operations.hpp"
#include "app/engine_settings.hpp"
#include "app/models_dir.hpp"
#include "app/models_page_readers.hpp"
#include "app/self_update.hpp"
#include "app/serve_port.hpp"
#include "finetune_ops/tuned_models.hpp"
#include "import_ops/import_operations.hpp"
#include "main/main_window.hpp"
#include "main/tray.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_translations.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

std::unique_ptr<MainWindow> run_desktop_app(QApplication& app, const std::filesystem::path& cli_program) {
  // A program that does not answer soon costs the saved look and port, not
  // the window: both reads share one start-up budget.
  const auto deadline = std::chrono::steady_clock::now() + kStartUpPrefsTimeout;
  const DesktopPrefs prefs = load_desktop_prefs(cli_program, kStartUpPrefsTimeout);
  UI_THEME_LIGHT.store(prefs.theme == "light", std::memory_order_relaxed);
  set_ui_language(prefs.lang);
  install_qt_translations(app, prefs.lang);
  apply_app_theme(app);

  // The port is read once per run: a port saved later applies at the next start.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const uint16_t port =
      left.count() > 0 ? configured_serve_port(left) : kDefaultEnginePort;
  auto window = std::make_unique<MainWindow>(Desktop(prefs, port, read_device_summary()), cli_program);
  // Initial loads, each its own update; their results arrive later.
  window->frame().update([](Frame& f) {
    spawn_refresh_account_status(f);
    spawn_engine_settings_readers(f);
    spawn_refresh_models_dir_info(f);
    spawn_read_autostart(f);
    spawn_auto_update(f);
  });
  window->frame().update([](Frame& f) { load_conversation_histories(f); });
  window->frame().update([](Frame& f) { spawn_refresh_installed_models(f); });
  window->frame().update([](Frame& f) { spawn_refresh_default_models(f); });
  window->frame().update([](Frame& f) { spawn_refresh_kb_list(f); });
  window->frame().update([](Frame& f) { spawn_refresh_api_key_display(f); });
  window->frame().update(spawn_refresh_engine_status);
  window->frame().update(spawn_refresh_custom_models);
  window->frame().update(spawn_refresh_imported_models);
  start_periodic_engine_status(window->frame());
  window->show();
  window->activateWindow();
  // The tray comes last, once the window has opened; none is no error.
  build_tray_menu(*window);
  return window;
}

}  // namespace ardvex::desktop
