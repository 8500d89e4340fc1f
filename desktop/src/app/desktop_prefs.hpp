// `desktop.toml`: the settings that belong to the desktop alone, beside the
// active profile's config.toml (whose path `ardvex config show --json`
// tells). Reading is tolerant key by key and never fails; writing replaces
// the file whole through a temporary sibling and never reports a failure.
// Preferences are not cached: every load and save asks for the folder again.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::desktop {

struct DesktopPrefs {
  bool idle_sleep = true;
  bool auto_update = true;
  bool hide_dock_icon = false;
  std::string theme = "light";
  std::string lang = "zh";
  std::map<std::string, std::string> model_overrides;
  std::map<std::string, bool> word_timestamps;
  std::map<std::string, bool> diarization;
  std::map<std::string, bool> punctuation;
  std::map<std::string, bool> biasing;
  std::string hotwords;
  // The fine-tuning job the desktop follows, kept across restarts; empty
  // for none.
  std::string finetune_job;

  bool operator==(const DesktopPrefs&) const = default;
};

// The record from TOML text; defaults for a document that does not parse
// and for each key that is missing or of another type.
DesktopPrefs parse_desktop_prefs(std::string_view toml_text);
std::string desktop_prefs_to_toml(const DesktopPrefs& prefs);

// desktop.toml beside the config.toml that `<cli> config show --json`
// names; nothing when that run or its output fails or takes longer than
// `timeout`. Blocks: callers on the UI thread only at start-up.
std::optional<std::filesystem::path> desktop_prefs_path(
    const std::filesystem::path& cli_program, std::chrono::milliseconds timeout = std::chrono::seconds(15));
// The same from the text that `config show --json` printed.
std::optional<std::filesystem::path> desktop_prefs_path_in(std::string_view config_show_output);

// What the file at `path` holds: the defaults when there is no file yet,
// nothing when it exists but cannot be read (its content is unknown, so it
// must not be replaced by defaults).
std::optional<DesktopPrefs> read_desktop_prefs_file(const std::filesystem::path& path);

DesktopPrefs load_desktop_prefs(const std::filesystem::path& cli_program,
                                std::chrono::milliseconds timeout = std::chrono::seconds(15));
// Blocks; the desktop saves on a background thread (persist_desktop_prefs).
// Why the file was not written, in the words of the failure; nothing once
// it is.
std::optional<std::string> save_desktop_prefs(const std::filesystem::path& cli_program, const DesktopPrefs& prefs);

}  // namespace ardvex::desktop
