#include "app/desktop.hpp"

namespace ardvex::desktop {

Desktop::Desktop(const DesktopPrefs& prefs, uint16_t engine_port, std::optional<TextPair> device) {
  copy_prefs_into_settings(prefs, settings);
  if (device) {
    settings.device_name = std::move(device->first);
    settings.device_summary = std::move(device->second);
  }
  engine.engine_port = engine_port;
  engine.configured_port = engine_port;
  settings_page.port_input = std::to_string(engine_port);
}

void copy_prefs_into_settings(const DesktopPrefs& prefs, DesktopSettings& s) {
  s.theme = prefs.theme;
  s.lang = prefs.lang;
  s.idle_sleep = prefs.idle_sleep;
  s.auto_update = prefs.auto_update;
  s.hide_dock_icon = prefs.hide_dock_icon;
  s.hotwords = prefs.hotwords;
  s.model_overrides = prefs.model_overrides;
  s.word_timestamps = prefs.word_timestamps;
  s.diarization = prefs.diarization;
  s.punctuation = prefs.punctuation;
  s.biasing = prefs.biasing;
  s.finetune_job = prefs.finetune_job;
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
