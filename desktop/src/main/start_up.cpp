#include "main/start_up.hpp"

#include <QApplication>
#include <future>
#include <memory>

#include "app/account_status.hpp"
#include "app/api_key.hpp"
#include "app/autostart.hpp"
#include "app/background.hpp"
#include "app/conversation_history.hpp"
#include "app/desktop_prefs.hpp"
#include "app/engine_settings.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/import_ops/import_operations.hpp"
#include "app/kb_operations.hpp"
#include "app/model_library.hpp"
#include "app/models_dir.hpp"
#include "app/models_page_readers.hpp"
#include "app/saved_settings.hpp"
#include "app/self_update.hpp"
#include "ardvex/common/thread_name.hpp"
#include "common/work_stop.hpp"
#include "main/main_window.hpp"
#include "main/tray.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_translations.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

// The state the window opens with: the saved settings when they came in
// time, else the defaults marked unread, so that nothing saves over them.
Desktop opening_state(const std::shared_future<SavedSettingsReading>& reading, bool arrived,
                      std::uint16_t unread_port) {
  if (arrived) {
    const SavedSettingsReading& read = reading.get();
    Desktop state(read.prefs.value_or(DesktopPrefs{}), read.port.value_or(unread_port),
                  read_device_summary());
    if (!read.prefs) state.settings.prefs_unread = DesktopPrefs{};
    state.engine.configured_port_unread = !read.port;
    return state;
  }
  Desktop state(DesktopPrefs{}, unread_port, read_device_summary());
  state.settings.prefs_unread = DesktopPrefs{};
  state.settings.prefs_reading = true;
  state.engine.configured_port_unread = true;
  return state;
}

}  // namespace

std::unique_ptr<MainWindow> run_desktop_app(QApplication& app, const std::filesystem::path& cli_program,
                                            const StartUpTimings& timings) {
  // One read gives both the saved look and the port; a program that does
  // not answer within the budget costs the first frames their look, not
  // the window, and the read goes on in the background. Quitting, or the
  // window going, stops it: its thread is joined at the end, and a hung
  // `ardvex` would hold the quit for the read's whole limit.
  const auto read_stop = std::make_shared<WorkStop>();
  std::shared_future<SavedSettingsReading> reading =
      std::async(std::launch::async, [cli_program, read_stop] {
        platform::set_thread_name("prefs-reader");
        const WorkStopScope scope(*read_stop);
        return read_saved_settings(cli_program, saved_settings_read_limit());
      }).share();
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [read_stop] { read_stop->request(); });
  const bool arrived = reading.wait_for(timings.prefs_budget) == std::future_status::ready;
  Desktop state = opening_state(reading, arrived, timings.unread_port);
  UI_THEME_LIGHT.store(state.settings.theme == "light", std::memory_order_relaxed);
  set_ui_language(state.settings.lang);
  install_qt_translations(app, state.settings.lang);
  apply_app_theme(app);

  // Read at once below; the pages wait for its answer before calling the
  // library empty.
  state.library.models_first_read_pending = true;
  auto window = std::make_unique<MainWindow>(std::move(state), cli_program);
  QObject::connect(window.get(), &QObject::destroyed, [read_stop] { read_stop->request(); });
  // Initial loads, each its own update; their results arrive later.
  window->frame().update([arrived](Frame& f) {
    spawn_refresh_account_status(f);
    spawn_engine_settings_readers(f);
    spawn_refresh_models_dir_info(f);
    spawn_read_autostart(f);
    // The automatic update waits for the saved switch that may turn it off.
    if (arrived) spawn_auto_update(f);
  });
  window->frame().update([](Frame& f) { load_conversation_histories(f); });
  window->frame().update([](Frame& f) { spawn_refresh_installed_models(f); });
  window->frame().update([](Frame& f) { spawn_refresh_default_models(f); });
  window->frame().update([](Frame& f) { spawn_refresh_kb_list(f); });
  window->frame().update([](Frame& f) { spawn_refresh_api_key_display(f); });
  window->frame().update(spawn_refresh_engine_status);
  window->frame().update(spawn_refresh_custom_models);
  window->frame().update(spawn_refresh_imported_models);
  if (arrived && !reading.get().port) {
    // The program answered nothing in time: tried again until it does.
    window->frame().update([&reading](Frame& f) { apply_saved_settings(f, reading.get()); });
  } else if (!arrived) {
    run_in_background(
        window->frame(), [reading] { return reading.get(); },
        [](Frame& f, SavedSettingsReading late) {
          apply_saved_settings(f, std::move(late));
          spawn_auto_update(f);
        });
  }
  start_periodic_engine_status(window->frame(), timings.status_interval);
  window->show();
  window->activateWindow();
  // The tray comes last, once the window has opened; none is no error.
  build_tray_menu(*window);
  return window;
}

}  // namespace ardvex::desktop
