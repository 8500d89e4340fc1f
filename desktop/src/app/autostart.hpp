// Launch at login on a freedesktop session: an autostart entry
// ("<config>/autostart/lumeri-desktop.desktop", config being
// $XDG_CONFIG_HOME or ~/.config) that starts this program. The switch shows
// whether the entry is there, read at start and after every change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/result.hpp"

namespace ardvex::desktop {

class Frame;

enum class AutostartErrc { NoHome, Write, Remove };

// Where the entry lives; nothing without a home folder.
std::optional<std::filesystem::path> autostart_entry_path();
// The program as one quoted argument of an Exec line.
std::string quote_exec_argument(std::string_view program);
// The whole entry for `program`.
std::string autostart_entry_text(const std::filesystem::path& program);
// Writes (atomically) or removes the entry.
Result<void, AutostartErrc> set_autostart_entry(bool on, const std::filesystem::path& program);
bool autostart_entry_present();

// Reads whether the entry is there into `settings.autostart`.
void spawn_read_autostart(Frame& frame);
// Bound to "sw-autostart": ignored while a change runs.
void toggle_autostart(Frame& frame);

}  // namespace ardvex::desktop
