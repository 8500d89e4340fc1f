// The logs card's actions, all through `ardvex log`: export both programs'
// logs as one archive for a report (the outcome is kept for the page), show
// the exported archive in the file manager, open the logs folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ardvex::desktop {

class Frame;

// "<home>/Desktop" when that folder exists, else the home folder, with
// "ardvex-logs-<millis>.zip".
std::filesystem::path default_log_export_path(const std::filesystem::path& home, std::uint64_t unix_millis);

// Ignored while an export runs.
void spawn_export_logs(Frame& frame);
void spawn_reveal_exported_logs(Frame& frame, std::string path);
void spawn_open_log_folder(Frame& frame);
void dismiss_log_export_notice(Frame& frame);

}  // namespace ardvex::desktop
