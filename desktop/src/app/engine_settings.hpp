// Engine settings the settings page shows but the command-line program
// keeps (idle sleep, copy-input, memory guard, download source): read with
// `config show --json` at start, changed with `config set`. A read never
// overwrites a value the user changed meanwhile; a change shows its value
// only once the program accepted it.
#pragma once

#include <chrono>
#include <string>

namespace ardvex::desktop {

class Frame;

// How long the saved or failed mark stays beside the memory guard.
inline constexpr std::chrono::milliseconds kMemoryGuardMarkTime{1800};
// The idle time written when sleep-when-idle is switched on.
inline constexpr unsigned kIdleSleepMinutes = 20;

// The start-up readers, in their order.
void spawn_engine_settings_readers(Frame& frame);
void spawn_sync_idle_sleep(Frame& frame);
void spawn_refresh_copy_input(Frame& frame);
void spawn_refresh_memory_guard(Frame& frame);
void spawn_refresh_download_source(Frame& frame);

void toggle_idle_sleep(Frame& frame);
void toggle_copy_input(Frame& frame);
void set_memory_guard_tier(Frame& frame, const std::string& tier);
void set_download_source(Frame& frame, const std::string& value);
// A desktop preference: flipped and saved at once.
void toggle_auto_update(Frame& frame);

}  // namespace ardvex::desktop
