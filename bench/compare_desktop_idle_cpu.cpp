// The desktop's CPU time while nobody touches it: 10 s on the Engine page
// with the engine running (its animation plays), beside 10 s on Settings,
// and the Engine page again with the window hidden (closed to the tray).
// Run in a real X
// server so that every frame reaches the screen:
//   xvfb-run -s '-screen 0 1400x1000x24' build/bin/compare_desktop_idle_cpu [SECONDS]
// The engine is a local stand-in that answers /health as ardvex does, so
// the desktop's periodic status refresh finds it running. CPU time is the
// desktop process's own (its short `ardvex` children are not counted).
#include <cpp-httplib/httplib.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "app/engine_status.hpp"
#include "app/navigation.hpp"
#include "main/main_window.hpp"
#include "serve/cli_program.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"

using namespace ardvex::desktop;

namespace {

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds the process spends while the event loop runs for `seconds`.
double cpu_over(int seconds) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
  const double before = process_cpu_seconds();
  loop.exec();
  return process_cpu_seconds() - before;
}

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void show_page(MainWindow& window, PageKind kind) {
  window.frame().update([kind](Frame& f) { refresh_page_data(f, DesktopPage::of(kind)); });
}

void row(const char* what, double cpu, int seconds, double reference) {
  std::printf("| %-40s | %8.3f | %7.2f %% | %6.1f× |\n", what, cpu, 100.0 * cpu / seconds,
              cpu / std::max(reference, 1e-6));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // A private home, so that the desktop's `ardvex` runs read and write
  // nothing of the user's.
  char home_template[] = "/tmp/ardvex-idle-cpu-XXXXXX";
  const char* home = mkdtemp(home_template);
  if (!home) return 1;
  setenv("HOME", home, 1);
  qputenv("QT_SCALE_FACTOR", "1");

  httplib::Server engine;
  engine.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"service":"ardvex","status":"ok"})", "application/json");
  });
  const int port = engine.bind_to_any_port("127.0.0.1");
  std::thread serving([&engine] { engine.listen_after_bind(); });

  QApplication app(argc, argv);
  UI_THEME_LIGHT = true;
  apply_app_theme(app);
  {
    MainWindow window(Desktop(DesktopPrefs{}, static_cast<std::uint16_t>(port)), find_cli_program());
    window.show();
    start_periodic_engine_status(window.frame());
    show_page(window, PageKind::Engine);
    // The first status refresh finds the stand-in engine.
    for (int i = 0; i < 100 && !window.frame().state().engine.engine_reachable; ++i) settle(100);
    if (!window.frame().state().engine.engine_reachable) {
      std::fprintf(stderr, "the stand-in engine was not found on port %d\n", port);
      return 1;
    }
    settle(1000);
    std::printf("over %d s; ratio: against the Settings page\n", seconds);
    std::printf("| %-40s | %8s | %9s | %7s |\n", "desktop, idle", "CPU s", "of a core", "ratio");
    std::printf("|%s|\n", std::string(76, '-').c_str());
    show_page(window, PageKind::Settings);
    settle(1000);
    const double settings = cpu_over(seconds);
    show_page(window, PageKind::Engine);
    settle(1000);
    const double engine_page = cpu_over(seconds);
    window.hide();
    settle(1000);
    const double hidden = cpu_over(seconds);
    row("Settings page", settings, seconds, settings);
    row("Engine page, engine running", engine_page, seconds, settings);
    row("Engine page, window hidden", hidden, seconds, settings);
  }
  engine.stop();
  serving.join();
  std::filesystem::remove_all(home);
  return 0;
}
