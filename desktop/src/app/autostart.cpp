#include "app/autostart.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/background.hpp"
#include "ardvex/common/child_process.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::string_view kEntryName = "lumeri-desktop.desktop";

std::optional<std::filesystem::path> config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

std::filesystem::path running_program() {
  return platform::current_executable().value_or(std::filesystem::path("lumeri_desktop"));
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() {
  const auto config = config_home();
  if (!config) return std::nullopt;
  return *config / "autostart" / kEntryName;
}

std::string quote_exec_argument(std::string_view program) {
  // Inside a quoted Exec argument these four take a backslash; the entry's
  // string rules then double every backslash, and "%" is a field code.
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '\\') {
      quoted += R"(\\\\)";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += R"(\\)";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string autostart_entry_text(const std::filesystem::path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumeri\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quote_exec_argument(program.string()));
}

Result<void, AutostartErrc> set_autostart_entry(bool on, const std::filesystem::path& program) {
  const auto path = autostart_entry_path();
  if (!path) return fail(AutostartErrc::NoHome, "HOME is not set");
  std::error_code ec;
  if (!on) {
    std::filesystem::remove(*path, ec);
    if (ec) return fail(AutostartErrc::Remove, fmt::format("{}: {}", path->string(), ec.message()));
    return {};
  }
  if (program.string().find_first_of("\r\n") != std::string::npos)
    return fail(AutostartErrc::Write, "the program's path holds a line break");
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(AutostartErrc::Write, fmt::format("{}: {}", path->parent_path().string(), ec.message()));
  // A half-written entry must never be what the session reads.
  const auto partial = path->parent_path() / fmt::format(".{}.part", kEntryName);
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(program);
    if (!out.flush()) return fail(AutostartErrc::Write, fmt::format("{}: cannot write", partial.string()));
  }
  std::filesystem::rename(partial, *path, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return fail(AutostartErrc::Write, fmt::format("{}: {}", path->string(), ec.message()));
  }
  return {};
}

bool autostart_entry_present() {
  const auto path = autostart_entry_path();
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec);
}

void spawn_read_autostart(Frame& frame) {
  run_in_background(frame.owner(), autostart_entry_present, [](Frame& f, bool present) {
    if (f.state().settings.autostart == present) return;
    f.state().settings.autostart = present;
    f.rerender();
  });
}

void toggle_autostart(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.autostart_busy) return;
  page.autostart_busy = true;
  const bool wanted = !frame.state().settings.autostart;
  frame.rerender();
  run_in_background(
      frame.owner(), [wanted] { return set_autostart_entry(wanted, running_program()); },
      [](Frame& f, Result<void, AutostartErrc> result) {
        f.state().settings_page.autostart_busy = false;
        if (!result) fmt::print(stderr, "[autostart] 设置开机自启失败：{}\n", result.error().context);
        f.rerender();
        spawn_read_autostart(f);
      });
}

}  // namespace ardvex::desktop
