// The desktop's CPU time while nobody touches it: the Engine page with the
// engine running (its animation plays), beside Settings, and the Engine page
// again with the window hidden (closed to the tray). Run in a real X server
// so that every frame reaches the screen:
//   xvfb-run -a -s '-screen 0 1400x1000x24' build/bin/compare_desktop_idle_cpu [SECONDS]
// (60 s a row by default). The engine is a real `ardvex serve` of this tree
// in the run's private HOME, so the desktop's periodic status refresh finds
// this profile's engine running. CPU time is the desktop process's own
// user plus system time, which other programs' load on the machine hardly
// changes (its short `ardvex` children and the engine are not counted).
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/desktop.hpp"
#include "app/engine_status.hpp"
#include "app/navigation.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/http_client.hpp"
#include "main/main_window.hpp"
#include "serve/cli_program.hpp"
#include "serve/engine_health.hpp"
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

// `ardvex serve` on a port the system picks, in `home`; stopped and waited
// for when dropped.
struct Engine {
  std::optional<ardvex::platform::ChildProcess> child;
  ~Engine() { stop(); }
  void stop() {
    if (!child) return;
    child->terminate();
    child->wait();
    child.reset();
  }
};

std::optional<ardvex::platform::ChildProcess> start_engine(const std::filesystem::path& cli,
                                                            const std::filesystem::path& home) {
  ardvex::platform::SpawnOptions options;
  options.program = cli;
  options.args = {"serve", "--port", "0"};
  options.stdout_mode = ardvex::platform::StdStream::Null;
  options.stderr_mode = ardvex::platform::StdStream::File;
  options.stderr_path = home / "serve.log";
  auto child = ardvex::platform::ChildProcess::spawn(options);
  if (!child) return std::nullopt;
  return std::move(*child);
}

// The engine's port once its pid file names it and it answers /health.
std::optional<std::uint16_t> wait_for_engine_port(const std::filesystem::path& home) {
  ardvex::http::Session session(ardvex::http::AgentSettings{});
  for (int i = 0; i < 600; ++i) {
    std::ifstream in(home / ".ardvex" / "serve.pid");
    const auto pid_file = nlohmann::json::parse(in, nullptr, false);
    if (pid_file.is_object() && pid_file.value("port", 0) > 0) {
      const auto port = static_cast<std::uint16_t>(pid_file.value("port", 0));
      if (session.get_text(ardvex::http::Request{.url = engine_url(port, "/health")})) return port;
    }
    settle(100);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  // A private home, so that the desktop's `ardvex` runs read and write
  // nothing of the user's.
  char home_template[] = "/tmp/ardvex-idle-cpu-XXXXXX";
  const char* home = mkdtemp(home_template);
  if (!home) return 1;
  setenv("HOME", home, 1);
  qputenv("QT_SCALE_FACTOR", "1");

  QApplication app(argc, argv);
  const std::filesystem::path cli = find_cli_program();
  Engine engine{start_engine(cli, home)};
  const std::optional<std::uint16_t> port = engine.child ? wait_for_engine_port(home) : std::nullopt;
  if (!port) {
    std::fprintf(stderr, "`%s serve` did not come up in %s (see serve.log there)\n", cli.c_str(), home);
    return 1;
  }
  UI_THEME_LIGHT = true;
  apply_app_theme(app);
  {
    MainWindow window(Desktop(DesktopPrefs{}, *port), cli);
    window.show();
    start_periodic_engine_status(window.frame());
    show_page(window, PageKind::Engine);
    // The first status refresh finds the engine.
    for (int i = 0; i < 300 && !window.frame().state().engine.engine_reachable; ++i) settle(100);
    if (!window.frame().state().engine.engine_reachable) {
      std::fprintf(stderr, "the desktop did not find the engine on port %d\n", *port);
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
  std::filesystem::remove_all(home);
  return 0;
}
