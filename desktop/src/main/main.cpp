// lumeri_desktop: the desktop program.
#include <QApplication>

#include "ardvex/common/logging.hpp"
#include "main/cli_passthrough.hpp"
#include "main/crash_hook.hpp"
#include "main/main_window.hpp"
#include "main/quit_signals.hpp"
#include "main/start_up.hpp"
#include "serve/cli_program.hpp"

int main(int argc, char** argv) {
  using namespace ardvex::desktop;
  if (const auto code = run_cli_passthrough(argc, argv)) return *code;
  ardvex::log::init_logging("desktop");
  install_fatal_error_hook();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumeri_desktop"));
  quit_on_terminate_signals(app);
  const auto window = run_desktop_app(app, find_cli_program());
  return QApplication::exec();
}
