// The saved settings the window opens with: desktop.toml and the configured
// `serve_port`, both learnt from one `config show --json` run (it names the
// profile's folder and holds the port). A read that comes after the window
// opened lands where it finds the state: every preference that changed
// since the window opened (by the user or a settings reader) stays, the
// rest comes from the file, and the file is written only when that differs
// from what it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/desktop_prefs.hpp"

namespace ardvex::desktop {

class Frame;

// How long a read in the background may take before it counts as failed.
inline constexpr std::chrono::milliseconds kSavedSettingsReadTimeout{15000};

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
DesktopPrefs keep_changes_since(const DesktopPrefs& read, const DesktopPrefs& opened, const DesktopPrefs& now);

// Handler of a reading that arrives after the window opened: the port is
// adopted where the user has not typed another, and the preferences land
// (theme and language shown at once) when desktop.toml was still unread.
void apply_saved_settings(Frame& frame, SavedSettingsReading reading);

// Reads desktop.toml again in the background unless it is known or a read
// runs already; its result goes through apply_saved_settings.
void spawn_read_saved_prefs(Frame& frame);

}  // namespace ardvex::desktop
