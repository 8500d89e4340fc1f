#include "app/engine_settings.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/appearance.hpp"
#include "app/background.hpp"
#include "serve/config_queries.hpp"

namespace ardvex::desktop {
namespace {

// Compare-and-set: the read value lands only while the field still holds
// what it held when the read began, and only when it differs. `after` runs
// when it landed.
template <class Field, class Query, class After>
void read_into_field(Frame& frame, Field field, Query query, After after) {
  auto before = field(frame.state());
  run_in_background(frame.owner(), std::move(query), [field, before, after](Frame& f, auto read) {
    if (!read) return;
    auto& shown = field(f.state());
    if (shown != before || shown == *read) return;
    shown = *read;
    after(f);
    f.rerender();
  });
}

void report_failure(std::string_view prefix, const std::string& error) {
  fmt::print(stderr, "{}{}\n", prefix, error);
}

}  // namespace

void spawn_engine_settings_readers(Frame& frame) {
  spawn_sync_idle_sleep(frame);
  spawn_refresh_copy_input(frame);
  spawn_refresh_memory_guard(frame);
  spawn_refresh_download_source(frame);
}

void spawn_sync_idle_sleep(Frame& frame) {
  read_into_field(
      frame, [](Desktop& d) -> bool& { return d.settings.idle_sleep; },
      []() -> std::optional<bool> {
        const auto minutes = query_idle_unload_minutes_json();
        if (!minutes) return std::nullopt;
        return *minutes != 0;
      },
      persist_desktop_prefs);
}

void spawn_refresh_copy_input(Frame& frame) {
  read_into_field(
      frame, [](Desktop& d) -> bool& { return d.settings.copy_input; }, query_artifacts_copy_input_json,
      [](Frame&) {});
}

void spawn_refresh_memory_guard(Frame& frame) {
  read_into_field(
      frame, [](Desktop& d) -> std::string& { return d.settings.memory_guard; }, query_memory_guard_json,
      [](Frame&) {});
}

void spawn_refresh_download_source(Frame& frame) {
  const Counter generation = frame.state().settings_page.download_source_gen;
  const std::string before = frame.state().settings.download_source;
  run_in_background(frame.owner(), query_download_source_json,
                    [generation, before](Frame& f, std::optional<std::string> read) {
                      if (!read) return;
                      // A change started meanwhile wins over this older reading.
                      apply_if_current(
                          f, [](const Desktop& d) { return d.settings_page.download_source_gen; }, generation,
                          [&](Frame& g) {
                            Desktop& d = g.state();
                            d.settings_page.download_source_loaded = true;
                            if (d.settings.download_source != before || d.settings.download_source == *read)
                              return;
                            d.settings.download_source = *read;
                            g.rerender();
                          });
                    });
}

void toggle_idle_sleep(Frame& frame) {
  const bool wanted = !frame.state().settings.idle_sleep;
  frame.state().settings_page.idle_sleep_error.reset();
  run_in_background(
      frame.owner(), [wanted] { return set_idle_unload_minutes_cli(wanted ? kIdleSleepMinutes : 0); },
      [wanted](Frame& f, ConfigCall result) {
        if (result) {
          f.state().settings.idle_sleep = wanted;
          persist_desktop_prefs(f);
        } else {
          report_failure("[idle] 设置空闲自动歇失败：", result.error().context);
          f.state().settings_page.idle_sleep_error = result.error().context;
        }
        f.rerender();
        // The switch shows what the configuration holds after every change.
        spawn_sync_idle_sleep(f);
      });
}

void toggle_copy_input(Frame& frame) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.copy_input_busy) return;
  page.copy_input_busy = true;
  page.copy_input_error.reset();
  const bool wanted = !frame.state().settings.copy_input;
  frame.rerender();
  run_in_background(
      frame.owner(),
      [wanted] { return set_config_value_cli("artifacts-copy-input", wanted ? "true" : "false"); },
      [wanted](Frame& f, ConfigCall result) {
        SettingsPageState& p = f.state().settings_page;
        p.copy_input_busy = false;
        if (result) {
          f.state().settings.copy_input = wanted;
        } else {
          report_failure("[artifacts] 设置复制输入失败：", result.error().context);
          p.copy_input_error = result.error().context;
        }
        f.rerender();
      });
}

void set_memory_guard_tier(Frame& frame, const std::string& tier) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.memory_guard_saving || tier == frame.state().settings.memory_guard) return;
  page.memory_guard_saving = true;
  page.memory_guard_error.reset();
  frame.rerender();
  run_in_background(
      frame.owner(), [tier] { return set_config_value_cli("memory-guard", tier); },
      [tier](Frame& f, ConfigCall result) {
        SettingsPageState& p = f.state().settings_page;
        p.memory_guard_saving = false;
        if (result) {
          f.state().settings.memory_guard = tier;
        } else {
          report_failure("[memguard] 设置内存护栏档位失败：", result.error().context);
          p.memory_guard_error = result.error().context;
        }
        const Counter mark = ++p.memory_guard_notice_gen;
        p.memory_guard_saved = result.has_value();
        f.rerender();
        // Only the latest result's timer takes its mark away.
        QPointer<UpdateFrame> weak(&f.owner());
        f.host().start_timer(kMemoryGuardMarkTime, [weak, mark] {
          post_to_frame(weak, [mark](Frame& g) {
            apply_if_current(
                g, [](const Desktop& d) { return d.settings_page.memory_guard_notice_gen; }, mark,
                [](Frame& h) {
                  h.state().settings_page.memory_guard_saved.reset();
                  h.rerender();
                });
          });
        });
      });
}

void set_download_source(Frame& frame, const std::string& value) {
  SettingsPageState& page = frame.state().settings_page;
  if (page.download_source_saving) return;
  if (page.download_source_loaded && value == frame.state().settings.download_source) return;
  page.download_source_saving = true;
  page.download_source_error.reset();
  ++page.download_source_gen;
  frame.rerender();
  run_in_background(
      frame.owner(), [value] { return set_config_value_cli("download-source", value); },
      [value](Frame& f, ConfigCall result) {
        SettingsPageState& p = f.state().settings_page;
        p.download_source_saving = false;
        if (result) {
          f.state().settings.download_source = value;
          p.download_source_loaded = true;
        } else {
          p.download_source_error = result.error().context;
        }
        f.rerender();
      });
}

void toggle_auto_update(Frame& frame) {
  frame.state().settings.auto_update = !frame.state().settings.auto_update;
  persist_desktop_prefs(frame);
  frame.rerender();
}

}  // namespace ardvex::desktop
