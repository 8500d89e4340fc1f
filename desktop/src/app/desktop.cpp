#include "app/desktop.hpp"

namespace ardvex::desktop {

Desktop::Desktop(const DesktopPrefs& prefs, uint16_t engine_port, std::optional<TextPair> device) {
  settings.theme = prefs.theme;
  settings.lang = prefs.lang;
  settings.idle_sleep = prefs.idle_sleep;
  settings.auto_update = prefs.auto_update;
  settings.hide_dock_icon = prefs.hide_dock_icon;
  settings.hotwords = prefs.hotwords;
  settings.model_overrides = prefs.model_overrides;
  settings.word_timestamps = prefs.word_timestamps;
  settings.diarization = prefs.diarization;
  settings.punctuation = prefs.punctuation;
  settings.biasing = prefs.biasing;
  settings.finetune_job = prefs.finetune_job;
  if (device) {
    settings.device_name = std::move(device->first);
    settings.device_summary = std::move(device->second);
  }
  engine.engine_port = engine_port;
  settings_page.port_input = std::to_string(engine_port);
}

DesktopPrefs prefs_from_settings(const DesktopSettings& s, DesktopPrefs base) {
  base.idle_sleep = s.idle_sleep;
  base.auto_update = s.auto_update;
  base.hide_dock_icon = s.hide_dock_icon;
  base.theme = s.theme;
  base.lang = s.lang;
  base.model_overrides = s.model_overrides;
  base.word_timestamps = s.word_timestamps;
  base.diarization = s.diarization;
  base.punctuation = s.punctuation;
  base.biasing = s.biasing;
  base.hotwords = s.hotwords;
  base.finetune_job = s.finetune_job;
  return base;
}

}  // namespace ardvex::desktop
