#include "app/api_key.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "app/background.hpp"
#include "app/copy_feedback.hpp"
#include "app/engine_status.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/utf8.hpp"
#include "common/text_helpers.hpp"
#include "serve/cli_runners.hpp"
#include "serve/config_queries.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

std::string bullets(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "•";
  return text;
}

// The LAN switch is not part of `config show`; the file is read as the
// server reads it. An unreadable configuration counts as local only, as
// the server then binds to loopback.
bool lan_exposure_on() {
  const auto config = load_config();
  return config && config->expose_lan;
}

ApiKeyChangeResult change_api_key(const std::string& value) {
  ApiKeyChangeResult result;
  if (value == "none" && lan_exposure_on()) {
    result.refused_on_lan = true;
    return result;
  }
  if (const auto set = run_cli_checked({"config", "set", "--", "api-key", value}); !set) {
    result.set_error = set.error().context;
    return result;
  }
  if (const auto restart = run_cli_checked({"serve", "restart"}, CliRunKind::EngineControl); !restart)
    result.restart_error = restart.error().context;
  const ApiKeyReading reading = query_config_show_json();
  result.reread_failed = !reading.known;
  result.reread_key = reading.key;
  return result;
}

}  // namespace

std::string openai_endpoint(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/v1", port);
}

std::string anthropic_endpoint(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}", port);
}

bool has_own_api_key(const Desktop& desktop) {
  return desktop.settings_page.api_key_display.has_value();
}

std::string api_key_in_effect(const Desktop& desktop) {
  return desktop.settings_page.api_key_display.value_or(std::string(fallback_api_key()));
}

std::string masked_api_key(std::string_view key) {
  const std::size_t n = char_count(key);
  if (n <= 8) return bullets(std::max<std::size_t>(n, 4));
  std::size_t head = 0;
  for (int i = 0; i < 4; ++i) head += decode_utf8_lossy(key, head).length;
  std::size_t tail = key.size();
  for (int i = 0; i < 4; ++i) {
    do --tail;
    while (tail > 0 && (static_cast<unsigned char>(key[tail]) & 0xC0) == 0x80);
  }
  return std::string(key.substr(0, head)) + bullets(8) + std::string(key.substr(tail));
}

std::string shown_api_key(const Desktop& desktop) {
  const SettingsPageState& page = desktop.settings_page;
  if (!page.api_key_display || page.api_key_revealed) return api_key_in_effect(desktop);
  return masked_api_key(*page.api_key_display);
}

void spawn_api_key_change(Frame& frame, std::string value) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.api_key_saving) return;
  page.api_key_saving = true;
  page.api_key_error.reset();
  page.api_key_revealed = false;
  frame.rerender();
  run_in_background(
      frame.owner(), [value = std::move(value)] { return change_api_key(value); },
      [](Frame& f, const ApiKeyChangeResult& result) { apply_api_key_change_result(f, result); });
}

void apply_api_key_change_result(Frame& frame, const ApiKeyChangeResult& result) {
  SettingsPageState& page = frame.state().settings_page;
  page.api_key_saving = false;
  frame.rerender();
  if (result.refused_on_lan) {
    page.api_key_error = std::string(translate_ui_key("connect.apikey.lan_refused"));
    return;
  }
  if (result.set_error) {
    std::fprintf(stderr, "[api-key] 设置失败：%s\n", result.set_error->c_str());
    page.api_key_error = translate_ui_key_with_args("connect.apikey.set_failed", {{"e", *result.set_error}});
    return;
  }
  if (result.reread_failed) {
    std::fprintf(stderr, "[api-key] 已写入但重读失败，保留旧显示（下次刷新校正）\n");
  } else {
    page.api_key_display = result.reread_key;
  }
  if (result.restart_error) {
    std::fprintf(stderr, "[api-key] 已写入密钥但重启引擎失败（请手动重启引擎生效）：%s\n",
                 result.restart_error->c_str());
    page.api_key_error = std::string(translate_ui_key("connect.apikey.restart_failed"));
  }
  // The restart made every earlier engine reading stale.
  spawn_refresh_engine_status(frame);
}

void spawn_refresh_api_key_display(Frame& frame) {
  const std::optional<std::string> snapshot = frame.state().settings_page.api_key_display;
  run_in_background(
      frame.owner(), [] { return query_config_show_json(); },
      [snapshot](Frame& f, const ApiKeyReading& reading) {
        if (!reading.known) return;
        SettingsPageState& page = f.state().settings_page;
        if (page.api_key_display != snapshot) return;
        page.api_key_display = reading.key;
        f.rerender();
      });
}

void copy_api_key(Frame& frame) {
  show_transient_notice(frame, "ep-apikey", api_key_in_effect(frame.state()));
}

void toggle_api_key_reveal(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  page.api_key_revealed = !page.api_key_revealed;
  frame.rerender();
}

void dismiss_api_key_message(Frame& frame) {
  frame.state().settings_page.api_key_error.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
