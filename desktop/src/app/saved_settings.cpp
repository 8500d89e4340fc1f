#include "app/saved_settings.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "app/appearance.hpp"
#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "ardvex/common/logging.hpp"
#include "serve/cli_program.hpp"
#include "serve/cli_reply.hpp"
#include "serve/cli_time_limits.hpp"
#include "serve/config_queries.hpp"

namespace ardvex::desktop {
namespace {

template <class T>
void keep_change(T& into, const T& opened, const T& now) {
  if (opened != now) into = now;
}

template <class T>
std::optional<T> entry_of(const std::map<std::string, T>& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

template <class T>
void keep_map_changes(std::map<std::string, T>& into, const std::map<std::string, T>& opened,
                      const std::map<std::string, T>& now) {
  std::set<std::string> keys;
  for (const auto& [key, value] : opened) keys.insert(key);
  for (const auto& [key, value] : now) keys.insert(key);
  for (const std::string& key : keys) {
    const auto before = entry_of(opened, key);
    const auto after = entry_of(now, key);
    if (before == after) continue;
    if (after)
      into[key] = *after;
    else
      into.erase(key);
  }
}

// The configured port replaces the one the window opened with; a port the
// user is typing stays, and a running engine's own port stays shown.
void adopt_configured_port(Frame& frame, std::uint16_t port) {
  Desktop& desktop = frame.state();
  EngineState& engine = desktop.engine;
  if (engine.configured_port == port && !engine.configured_port_unread) return;
  std::string& typed = desktop.settings_page.port_input;
  if (typed == std::to_string(engine.configured_port)) typed = std::to_string(port);
  engine.configured_port = port;
  engine.configured_port_unread = false;
  if (!engine.engine_reachable) engine.engine_port = port;
  spawn_refresh_engine_status(frame);
  frame.rerender();
}

void read_saved_settings_now(Frame& frame, unsigned tries) {
  frame.state().settings.prefs_reading = true;
  run_in_background(
      frame.owner(),
      [program = frame.host().cli_program, limit = tries == 0 ? saved_settings_read_limit()
                                                               : saved_settings_retry_limit()] {
        return read_saved_settings(program, limit);
      },
      [tries](Frame& f, SavedSettingsReading reading) {
        apply_saved_settings(f, std::move(reading), tries);
      });
}

// The program gave no answer: the next try waits, counted as under way so
// that a change meanwhile starts no second one.
void read_again_later(Frame& frame, unsigned tries) {
  frame.state().settings.prefs_reading = true;
  frame.rerender();
  QPointer<UpdateFrame> weak(&frame.owner());
  frame.host().start_timer(saved_settings_retry_pause(tries), [weak, tries] {
    post_to_frame(weak, [tries](Frame& f) { read_saved_settings_now(f, tries + 1); });
  });
}

}  // namespace

SavedSettingsReading read_saved_settings(const std::filesystem::path& cli_program,
                                         std::chrono::milliseconds timeout) {
  SavedSettingsReading reading;
  const auto output = run_cli_capture_json(cli_program, {"config", "show", "--json"}, timeout);
  if (!output) {
    log::warn("desktop", "saved settings not read", {{"error", output.error().context}});
    return reading;
  }
  if (const auto reply = parse_cli_reply(*output)) reading.port = read_serve_port(*reply);
  if (const auto path = desktop_prefs_path_in(*output)) reading.prefs = read_desktop_prefs_file(*path);
  return reading;
}

DesktopPrefs keep_changes_since(const DesktopPrefs& read, const DesktopPrefs& opened,
                                const DesktopPrefs& now) {
  DesktopPrefs kept = read;
  keep_change(kept.idle_sleep, opened.idle_sleep, now.idle_sleep);
  keep_change(kept.auto_update, opened.auto_update, now.auto_update);
  keep_change(kept.hide_dock_icon, opened.hide_dock_icon, now.hide_dock_icon);
  keep_change(kept.theme, opened.theme, now.theme);
  keep_change(kept.lang, opened.lang, now.lang);
  keep_map_changes(kept.model_overrides, opened.model_overrides, now.model_overrides);
  keep_map_changes(kept.word_timestamps, opened.word_timestamps, now.word_timestamps);
  keep_map_changes(kept.diarization, opened.diarization, now.diarization);
  keep_map_changes(kept.punctuation, opened.punctuation, now.punctuation);
  keep_map_changes(kept.biasing, opened.biasing, now.biasing);
  keep_change(kept.hotwords, opened.hotwords, now.hotwords);
  keep_change(kept.finetune_job, opened.finetune_job, now.finetune_job);
  return kept;
}

void apply_saved_settings(Frame& frame, SavedSettingsReading reading, unsigned tries) {
  DesktopSettings& settings = frame.state().settings;
  settings.prefs_reading = false;
  if (reading.port) {
    adopt_configured_port(frame, *reading.port);
  } else {
    read_again_later(frame, tries);
  }
  if (!reading.prefs || !settings.prefs_unread) return;
  const DesktopPrefs now = prefs_from_settings(settings, {});
  const DesktopPrefs kept = keep_changes_since(*reading.prefs, *settings.prefs_unread, now);
  settings.prefs_unread.reset();
  copy_prefs_into_settings(kept, settings);
  if (kept.theme != now.theme) show_theme(frame, kept.theme);
  if (kept.lang != now.lang) show_language(frame, kept.lang);
  if (kept != *reading.prefs) persist_desktop_prefs(frame);
  frame.rerender();
}

void spawn_read_saved_prefs(Frame& frame) {
  if (!saved_settings_unknown(frame.state()) || frame.state().settings.prefs_reading) return;
  read_saved_settings_now(frame, 0);
}

bool saved_settings_unknown(const Desktop& desktop) {
  return desktop.settings.prefs_unread.has_value() || desktop.engine.configured_port_unread;
}

std::chrono::milliseconds saved_settings_read_limit() {
  return cli_time_limit(CliRunKind::Query);
}

std::chrono::milliseconds saved_settings_retry_limit() {
  return scaled_desktop_interval(kSavedSettingsRetryLimit);
}

std::chrono::milliseconds saved_settings_retry_pause(unsigned tries) {
  auto pause = kSavedSettingsFirstRetry;
  for (unsigned i = 0; i < tries && pause < kSavedSettingsLongestRetry; ++i) pause *= 2;
  return scaled_desktop_interval(std::min(pause, kSavedSettingsLongestRetry));
}

}  // namespace ardvex::desktop
