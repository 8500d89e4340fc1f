#include "app/log_export.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/background.hpp"
#include "serve/cli_runners.hpp"

namespace ardvex::desktop {
namespace {

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::current_path();
}

}  // namespace

std::filesystem::path default_log_export_path(const std::filesystem::path& home, std::uint64_t unix_millis) {
  std::error_code ec;
  const auto desktop = home / "Desktop";
  const auto folder = std::filesystem::is_directory(desktop, ec) ? desktop : home;
  return folder / fmt::format("ardvex-logs-{}.zip", unix_millis);
}

void spawn_export_logs(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.log_export_running) return;
  page.log_export_running = true;
  page.log_export_result.reset();
  frame.rerender();
  const auto now = frame.host().now();
  const auto millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  run_in_background(
      frame.owner(),
      [millis]() -> LogExportResult {
        const std::string path = default_log_export_path(home_folder(), millis).string();
        const auto run = run_cli_checked({"log", "export", "--", path});
        if (!run) return LogExportResult{false, run.error().context};
        return LogExportResult{true, path};
      },
      [](Frame& f, LogExportResult result) {
        f.state().settings_page.log_export_running = false;
        f.state().settings_page.log_export_result = std::move(result);
        f.rerender();
      });
}

void spawn_reveal_exported_logs(Frame& frame, std::string path) {
  run_in_background(
      frame.owner(),
      [path = std::move(path)] {
        if (const auto run = run_cli_checked({"log", "reveal", "--", path}); !run)
          fmt::print(stderr, "[log-reveal] 在文件管理器中显示导出文件失败：{}\n", run.error().context);
        return 0;
      },
      [](Frame&, int) {});
}

void spawn_open_log_folder(Frame& frame) {
  run_in_background(
      frame.owner(), [] { return run_cli_checked({"log", "open"}).has_value(); }, [](Frame&, bool) {});
}

void dismiss_log_export_notice(Frame& frame) {
  frame.state().settings_page.log_export_result.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
