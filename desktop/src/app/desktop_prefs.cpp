#include "app/desktop_prefs.hpp"

#include <toml++/toml.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "serve/cli_program.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

void read_bool(const toml::table& t, std::string_view key, bool& out) {
  if (auto v = t[key].value<bool>(); v && t[key].is_boolean()) out = *v;
}

void read_choice(const toml::table& t, std::string_view key, std::string_view a, std::string_view b,
                 std::string& out) {
  if (!t[key].is_string()) return;
  const std::string v = *t[key].value<std::string>();
  if (v == a || v == b) out = v;
}

template <class T>
void read_map(const toml::table& t, std::string_view key, std::map<std::string, T>& out) {
  const toml::table* m = t[key].as_table();
  if (!m) return;
  for (const auto& [k, node] : *m) {
    if constexpr (std::is_same_v<T, bool>) {
      if (const auto* b = node.as_boolean()) out[std::string(k.str())] = b->get();
    } else {
      if (const auto* text = node.as_string()) out[std::string(k.str())] = text->get();
    }
  }
}

template <class T>
toml::table to_table(const std::map<std::string, T>& m) {
  toml::table t;
  for (const auto& [k, v] : m) t.insert(k, v);
  return t;
}

}  // namespace

DesktopPrefs parse_desktop_prefs(std::string_view toml_text) {
  DesktopPrefs prefs;
  toml::table t;
  try {
    t = toml::parse(toml_text);
  } catch (const toml::parse_error&) {
    return prefs;
  }
  read_bool(t, "idle_sleep", prefs.idle_sleep);
  read_bool(t, "auto_update", prefs.auto_update);
  read_bool(t, "hide_dock_icon", prefs.hide_dock_icon);
  read_choice(t, "theme", "light", "dark", prefs.theme);
  read_choice(t, "lang", "zh", "en", prefs.lang);
  read_map(t, "model_overrides", prefs.model_overrides);
  read_map(t, "word_timestamps", prefs.word_timestamps);
  read_map(t, "diarization", prefs.diarization);
  read_map(t, "punctuation", prefs.punctuation);
  read_map(t, "biasing", prefs.biasing);
  if (t["hotwords"].is_string()) prefs.hotwords = *t["hotwords"].value<std::string>();
  if (t["finetune_job"].is_string()) prefs.finetune_job = *t["finetune_job"].value<std::string>();
  return prefs;
}

std::string desktop_prefs_to_toml(const DesktopPrefs& p) {
  toml::table t;
  t.insert("idle_sleep", p.idle_sleep);
  t.insert("auto_update", p.auto_update);
  t.insert("hide_dock_icon", p.hide_dock_icon);
  t.insert("theme", p.theme);
  t.insert("lang", p.lang);
  t.insert("model_overrides", to_table(p.model_overrides));
  t.insert("word_timestamps", to_table(p.word_timestamps));
  t.insert("diarization", to_table(p.diarization));
  t.insert("punctuation", to_table(p.punctuation));
  t.insert("biasing", to_table(p.biasing));
  t.insert("hotwords", p.hotwords);
  if (!p.finetune_job.empty()) t.insert("finetune_job", p.finetune_job);
  std::ostringstream out;
  out << t << '\n';
  return out.str();
}

std::optional<std::filesystem::path> desktop_prefs_path(const std::filesystem::path& cli_program,
                                                        std::chrono::milliseconds timeout) {
  const auto output = run_cli_capture_json(cli_program, {"config", "show", "--json"}, timeout);
  if (!output) return std::nullopt;
  return desktop_prefs_path_in(*output);
}

std::optional<std::filesystem::path> desktop_prefs_path_in(std::string_view config_show_output) {
  const auto doc = nlohmann::json::parse(config_show_output, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto path = doc.find("path");
  if (path == doc.end() || !path->is_string()) return std::nullopt;
  const std::filesystem::path config_path = path->get<std::string>();
  if (!config_path.has_parent_path()) return std::nullopt;
  return config_path.parent_path() / "desktop.toml";
}

std::optional<DesktopPrefs> read_desktop_prefs_file(const std::filesystem::path& path) {
  const auto text = platform::read_whole_file(path);
  if (text) return parse_desktop_prefs(*text);
  if (text.error() == std::errc::no_such_file_or_directory) return DesktopPrefs{};
  return std::nullopt;
}

DesktopPrefs load_desktop_prefs(const std::filesystem::path& cli_program, std::chrono::milliseconds timeout) {
  const auto path = desktop_prefs_path(cli_program, timeout);
  if (!path) return {};
  const auto text = platform::read_whole_file(*path);
  if (!text) return {};
  return parse_desktop_prefs(*text);
}

std::optional<std::string> save_desktop_prefs(const std::filesystem::path& cli_program, const DesktopPrefs& prefs) {
  const auto path = desktop_prefs_path(cli_program);
  if (!path) {
    log::warn("desktop", "desktop.toml not saved: its place is unknown");
    return std::string(translate_ui_key("settings.prefs_place_unknown"));
  }
  // A save killed before its rename left its temporary behind; the next one
  // removes it. Flushed before the rename, so a crash leaves the old file or
  // the new one, never an empty one.
  sweep_dead_writers_temps(*path);
  auto written = write_file_atomically(*path, desktop_prefs_to_toml(prefs), FileAccess::Shared);
  if (written) return std::nullopt;
  // The system's own words, in its language, go to the log; the settings
  // page says in the UI's language which file was not written.
  log::warn("desktop", "desktop.toml not saved", {{"error", written.error().context}});
  return translate_ui_key_with_args("settings.prefs_write_failed", {{"path", path->string()}});
}

}  // namespace ardvex::desktop
