// lumeri_desktop: the desktop program.
#include <QApplication>
#include <QTimer>

#include "ardvex/common/logging.hpp"
#include "common/crash_hook.hpp"
#include "main/cli_passthrough.hpp"
#include "main/main_window.hpp"
#include "main/quit_signals.hpp"
#include "main/start_up.hpp"
#include "serve/cli_program.hpp"
#include "serve/update_install.hpp"

int main(int argc, char** argv) {
  using namespace ardvex::desktop;
  if (const auto code = run_cli_passthrough(argc, argv)) return *code;
  const bool started_by_update = take_update_start_request();
  ardvex::log::init_logging("desktop");
  install_fatal_error_hook();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumeri_desktop"));
  install_quit_handling(app);
  const auto window = run_desktop_app(app, find_cli_program());
  // The install that started us keeps the previous version until the new
  // window has run a moment.
  if (started_by_update) QTimer::singleShot(kUpdateConfirmDelay, &app, confirm_update_start);
  return QApplication::exec();
}
