#include "views/settings_page.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/page_registry.hpp"
#include "app/saved_settings.hpp"
#include "app/serve_port.hpp"
#include "app/update_frame.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "views/settings_about_card.hpp"
#include "views/settings_appearance_card.hpp"
#include "views/settings_engine_card.hpp"
#include "views/settings_logs_card.hpp"
#include "views/settings_rows.hpp"
#include "views/settings_storage_card.hpp"

namespace ardvex::desktop {

namespace {
PageView* build_settings_page(UpdateFrame& frame) {
  return new SettingsPage(frame);
}
const RegisterPage kSettingsPage{{PageKind::Settings, "page-settings", build_settings_page}};

void invalid_port_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().settings_page.port_input = "80";
  save_serve_port(frame);
}
// Every card at work: a memory-guard mark, a CLI message, the models
// folder panel with a move to confirm, an export row and an offered update.
void settings_busy_shot(Frame& frame) {
  signed_in_shot(frame);
  Desktop& d = frame.state();
  d.settings.memory_guard = "strict";
  d.settings_page.memory_guard_saved = true;
  d.settings_page.cli_install_message = std::string(translate_ui_key("settings.cli.usage.linux"));
  d.settings_page.models_dir_panel_open = true;
  d.settings_page.models_dir_pending = SettingsPageState::ModelsDirMove{"/data/models", 3, 12.3, false, true};
  d.settings_page.log_export_result =
      LogExportResult{true, "/home/lin/Desktop/ardvex-logs-1766000000000.zip"};
  d.sign_in.update_available = UpdateOffer{"0.5.0", "https://download.example/ardvex-desktop-0.5.0.zip", {}};
  frame.rerender();
}
void settings_migrating_shot(Frame& frame) {
  signed_in_shot(frame);
  Desktop& d = frame.state();
  d.settings.models_dir_source = "config";
  d.settings_page.models_dir_panel_open = true;
  d.settings_page.migration_running = true;
  d.settings_page.migration_progress = TextPair{"37", "1/3 模型 · 4.1/12.3 GB"};
  frame.rerender();
}
// Switch and memory-guard changes the program refused.
void settings_switch_errors_shot(Frame& frame) {
  signed_in_shot(frame);
  SettingsPageState& page = frame.state().settings_page;
  const std::string refused = "配置解析失败: ~/.ardvex/profiles/default/config.toml（请修复或删除该文件）";
  page.idle_sleep_error = refused;
  page.memory_guard_error = refused;
  page.copy_input_error = refused;
  frame.rerender();
}
// The first read of the saved settings has not been answered yet.
void settings_unknown_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().settings.prefs_unread = DesktopPrefs{};
  frame.state().engine.configured_port_unread = true;
  frame.rerender();
}
// A theme chosen on a home where desktop.toml cannot be written.
void settings_prefs_unsaved_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().settings.prefs_unsaved =
      translate_ui_key_with_args("settings.prefs_write_failed", {{"path", "~/.ardvex/profiles/default/desktop.toml"}});
  frame.rerender();
}
const RegisterShots kSettingsShots{{
    {.name = "settings-prefs-unsaved",
     .page = DesktopPage::of(PageKind::Settings),
     .state = settings_prefs_unsaved_shot},
    {.name = "settings-saved-unknown",
     .page = DesktopPage::of(PageKind::Settings),
     .state = settings_unknown_shot},
    {.name = "settings-switch-errors",
     .page = DesktopPage::of(PageKind::Settings),
     .state = settings_switch_errors_shot,
     .width = 1200,
     .height = 1500},
    {.name = "settings",
     .page = DesktopPage::of(PageKind::Settings),
     .state = signed_in_shot,
     .width = 1200,
     .height = 1420},
    {.name = "settings-busy",
     .page = DesktopPage::of(PageKind::Settings),
     .state = settings_busy_shot,
     .width = 1200,
     .height = 1560},
    {.name = "settings-migrating",
     .page = DesktopPage::of(PageKind::Settings),
     .state = settings_migrating_shot,
     .width = 1200,
     .height = 1420},
    {.name = "settings-port-invalid",
     .page = DesktopPage::of(PageKind::Settings),
     .state = invalid_port_shot},
    {.name = "settings-chip-hover",
     .page = DesktopPage::of(PageKind::Settings),
     .state = signed_in_shot,
     .hover_id = "th-dark"},
    {.name = "settings-chip-focus",
     .page = DesktopPage::of(PageKind::Settings),
     .state = signed_in_shot,
     .focus_id = "lang-en"},
}};
}  // namespace

SettingsPage::SettingsPage(UpdateFrame& frame, QWidget* parent)
    : HeaderPage(
          [](const Desktop&) {
            return HeaderKeys{"settings.title", "settings.subtitle"};
          },
          parent),
      saved_unknown_(settings_text(SettingsTextLook::Muted, QStringLiteral("settings-saved-unknown"))),
      engine_(new SettingsEngineCard(frame)),
      appearance_(new SettingsAppearanceCard(frame)),
      storage_(new SettingsStorageCard(frame)),
      logs_(new SettingsLogsCard(frame)),
      about_(new SettingsAboutCard(frame)) {
  saved_unknown_->setWordWrap(true);
  body()->addWidget(saved_unknown_);
  for (QWidget* card :
       {static_cast<QWidget*>(engine_), static_cast<QWidget*>(appearance_), static_cast<QWidget*>(storage_),
        static_cast<QWidget*>(logs_), static_cast<QWidget*>(about_)})
    body()->addWidget(card);
}

void SettingsPage::render(const Desktop& desktop) {
  HeaderPage::render(desktop);
  show_optional_text(saved_unknown_, saved_settings_unknown(desktop)
                                         ? std::optional(tr_key("settings.saved_unknown"))
                                         : std::nullopt);
  engine_->render_state(desktop);
  appearance_->render_state(desktop);
  storage_->render_state(desktop);
  logs_->render_state(desktop);
  about_->render_state(desktop);
}

}  // namespace ardvex::desktop
