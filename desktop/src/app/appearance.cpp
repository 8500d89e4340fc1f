#include "app/appearance.hpp"

#include "app/background.hpp"
#include "app/saved_settings.hpp"
#include "app/update_frame.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

void persist_desktop_prefs(Frame& frame) {
  // Defaults that stand in for an unread file must never replace it: the
  // change waits in the state until the file has been read.
  if (frame.state().settings.prefs_unread) {
    spawn_read_saved_prefs(frame);
    return;
  }
  // Runs the program twice (where the file lives, what it holds): off the
  // UI thread, in order, so the last choice is the one that stays. A choice
  // that could not be saved still applies; the settings page says it will
  // not outlive the program.
  run_in_order_in_background(
      frame.owner(),
      [program = frame.host().cli_program, settings = frame.state().settings] {
        return save_desktop_prefs(program, prefs_from_settings(settings, load_desktop_prefs(program)));
      },
      [](Frame& f, std::optional<std::string> unsaved) {
        if (f.state().settings.prefs_unsaved == unsaved) return;
        f.state().settings.prefs_unsaved = std::move(unsaved);
        f.rerender();
      });
}

void show_theme(Frame& frame, std::string_view theme) {
  UI_THEME_LIGHT.store(theme == "light", std::memory_order_relaxed);
  frame.host().apply_theme();
  frame.rerender();
}

void show_language(Frame& frame, std::string_view lang) {
  set_ui_language(lang);
  frame.host().apply_language();
  const auto title = translate_ui_key("brand.name");
  frame.host().set_window_title(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
  frame.rerender();
}

void apply_theme_choice(Frame& frame, std::string_view theme) {
  if (frame.state().settings.theme == theme) return;
  frame.state().settings.theme = std::string(theme);
  show_theme(frame, theme);
  persist_desktop_prefs(frame);
}

void apply_language_choice(Frame& frame, std::string_view lang) {
  if (frame.state().settings.lang == lang) return;
  frame.state().settings.lang = std::string(lang);
  show_language(frame, lang);
  persist_desktop_prefs(frame);
}

}  // namespace ardvex::desktop
