// The theme and language choices: applied to the running program at once,
// then saved to desktop.toml. Choosing the value already in use does nothing.
#pragma once

#include <string_view>

namespace ardvex::desktop {

class Frame;

// Loads desktop.toml, replaces every field by the state's copy and saves,
// on a background thread; returns at once. While the file is unread it
// saves nothing and reads the file instead (saved_settings.hpp).
void persist_desktop_prefs(Frame& frame);

// The running program in a theme or language, without saving it.
void show_theme(Frame& frame, std::string_view theme);
void show_language(Frame& frame, std::string_view lang);

void apply_theme_choice(Frame& frame, std::string_view theme);
void apply_language_choice(Frame& frame, std::string_view lang);

}  // namespace ardvex::desktop
