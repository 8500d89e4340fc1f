#include "app/cli_install.hpp"

#include <cstdlib>

#include "app/background.hpp"
#include "serve/cli_runners.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::string text_of(std::string_view key) { return std::string(translate_ui_key(key)); }

bool is_link_to(const std::filesystem::path& link, const std::filesystem::path& program) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(link, ec)) return false;
  return std::filesystem::equivalent(link, program, ec);
}

}  // namespace

std::optional<std::filesystem::path> cli_link_path() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "bin" / "ardvex";
}

std::string install_cli_link(const std::optional<std::filesystem::path>& program, const std::filesystem::path& link) {
  if (!program) return text_of("settings.cli.unavailable");
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(*program, ec);
  if (ec) return translate_ui_key_with_args("settings.cli.failed", {{"e", ec.message()}});
  if (is_link_to(link, target)) return text_of("settings.cli.usage.linux");
  // Anything already there (a file, a link elsewhere, even a dangling one)
  // belongs to someone else.
  if (std::filesystem::exists(std::filesystem::symlink_status(link, ec)))
    return translate_ui_key_with_args("settings.cli.foreign", {{"path", link.string()}});
  std::filesystem::create_directories(link.parent_path(), ec);
  if (ec) return translate_ui_key_with_args("settings.cli.failed", {{"e", ec.message()}});
  std::filesystem::create_symlink(target, link, ec);
  if (ec) return translate_ui_key_with_args("settings.cli.failed", {{"e", ec.message()}});
  return text_of("settings.cli.usage.linux");
}

void spawn_install_cli(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.cli_install_running) return;
  page.cli_install_running = true;
  page.cli_install_message.reset();
  frame.rerender();
  run_in_background(
      frame.owner(),
      []() -> std::string {
        try {
          const auto link = cli_link_path();
          if (!link) return text_of("settings.cli.unavailable");
          return install_cli_link(locate_packaged_cli(), *link);
        } catch (...) {
          return "安装命令行工具时发生内部错误，请重试";
        }
      },
      [](Frame& f, std::string message) {
        f.state().settings_page.cli_install_running = false;
        f.state().settings_page.cli_install_message = std::move(message);
        f.rerender();
      });
}

void dismiss_cli_message(Frame& frame) {
  frame.state().settings_page.cli_install_message.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
