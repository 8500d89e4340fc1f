// The saved settings the window opens with: desktop.toml and the configured
// `serve_port`, both learnt from one `config show --json` run (it names the
// profile's folder and holds the port). A read that comes after the window
// opened lands where it finds the state: every preference that changed
// since the window opened (by the user or a settings reader) stays, the
// rest comes from the file, and the file is written only when that differs
// from what it holds. A read the program does not answer is tried again in
// the background until it does.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/desktop_prefs.hpp"

namespace ardvex::desktop {

class Frame;
struct Desktop;

// How long the first read may take before it counts as failed: the query
// limit. A retry waits much longer, under the desktop's time scale: a slow
// `ardvex` answers in the end, and a retry cut at the query limit like the
// first would never land the saved settings while it stays that slow.
std::chrono::milliseconds saved_settings_read_limit();
inline constexpr std::chrono::milliseconds kSavedSettingsRetryLimit{120000};
std::chrono::milliseconds saved_settings_retry_limit();
// A read that got no answer is tried again after a pause that doubles from
// the first to the longest (both under the desktop's time scale).
inline constexpr std::chrono::milliseconds kSavedSettingsFirstRetry{1000};
inline constexpr std::chrono::milliseconds kSavedSettingsLongestRetry{30000};

struct SavedSettingsReading {
  std::optional<DesktopPrefs> prefs;  // nothing: desktop.toml's content is unknown
  std::optional<std::uint16_t> port;  // nothing: the configuration was not read
};

// Blocks for one run of the program (at most `timeout`) and one file read.
SavedSettingsReading read_saved_settings(const std::filesystem::path& cli_program,
                                         std::chrono::milliseconds timeout);

// `read` with every field that differs between `opened` and `now` taken
// from `now`; maps entry by entry, so a model chosen meanwhile keeps the
// file's other choices.
DesktopPrefs keep_changes_since(const DesktopPrefs& read, const DesktopPrefs& opened,
                                const DesktopPrefs& now);

// Handler of a reading that arrives after the window opened: the port is
// adopted where the user has not typed another, and the preferences land
// (theme and language shown at once) when desktop.toml was still unread.
// A reading without an answer from the program starts the next try after
// the pause for try number `tries` (0 for the first read).
void apply_saved_settings(Frame& frame, SavedSettingsReading reading, unsigned tries = 0);

// Reads the saved settings again in the background, unless they are known
// or a read runs or waits already; tried again until the program answers,
// each try within kSavedSettingsReadTimeout.
void spawn_read_saved_prefs(Frame& frame);

// Whether the saved settings (desktop.toml or the port) are still unknown;
// the settings page says so meanwhile.
bool saved_settings_unknown(const Desktop& desktop);

// The pause before try number `tries + 1`.
std::chrono::milliseconds saved_settings_retry_pause(unsigned tries);

}  // namespace ardvex::desktop
