#include "views/settings_engine_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/autostart.hpp"
#include "app/cli_install.hpp"
#include "app/engine_settings.hpp"
#include "app/serve_port.hpp"
#include "app/update_frame.hpp"
#include "serve/cli_runners.hpp"
#include "ui/app_theme.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/segmented_control.hpp"
#include "ui/widgets/switch.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {

namespace {
constexpr const char* kGuardTiers[] = {"off", "relaxed", "balanced", "strict"};

// A switch whose click asks the operation; the next render shows what the
// operation confirmed, so the switch never stays flipped by the click.
template <class Handler>
void bind_switch(UpdateFrame& frame, Switch* control, Handler handler) {
  QObject::connect(control, &QAbstractButton::clicked, control, [&frame, handler] {
    frame.update([handler](Frame& f) {
      handler(f);
      f.rerender();
    });
  });
}
}  // namespace

SettingsEngineCard::SettingsEngineCard(UpdateFrame& frame, QWidget* parent)
    : SettingsSection(QStringLiteral("settings-engine"), parent),
      port_label_(settings_text(SettingsTextLook::Label)),
      port_input_(new QLineEdit),
      port_hint_(settings_text(SettingsTextLook::Hint)),
      port_notice_(settings_text(SettingsTextLook::Hint, QStringLiteral("settings-port-notice"))),
      autostart_label_(settings_text(SettingsTextLook::Label)),
      autostart_(new Switch(QStringLiteral("sw-autostart"))),
      idle_label_(settings_text(SettingsTextLook::Label)),
      idle_(new Switch(QStringLiteral("sw-idle"))),
      idle_error_(settings_error_text(QStringLiteral("sw-idle-error"))),
      auto_update_label_(settings_text(SettingsTextLook::Label)),
      auto_update_(new Switch(QStringLiteral("sw-auto-update"))),
      guard_label_(settings_text(SettingsTextLook::Label)),
      guard_status_(settings_text(SettingsTextLook::Muted, QStringLiteral("memory-guard-status"))),
      guard_(new SegmentedControl(QStringLiteral("memory-guard"))),
      guard_error_(settings_error_text(QStringLiteral("memory-guard-error"))),
      guard_custom_note_(settings_text(SettingsTextLook::Hint)),
      guard_hint_(settings_text(SettingsTextLook::Hint)),
      cli_label_(settings_text(SettingsTextLook::Label)),
      cli_state_(settings_text(SettingsTextLook::Value, QStringLiteral("cli-state"))),
      cli_install_(settings_link(QStringLiteral("install-cli"))),
      cli_message_row_(new QWidget),
      cli_message_(settings_text(SettingsTextLook::Hint, QStringLiteral("cli-message"))),
      cli_dismiss_(settings_dismiss(QStringLiteral("cli-msg-dismiss"), QString())),
      cli_present_(locate_packaged_cli().has_value()) {
  QVBoxLayout* column = body();
  column->setSpacing(kRemPx / 2);

  port_input_->setObjectName(QStringLiteral("settings-port-input"));
  port_input_->setFixedWidth(96);
  port_notice_->setWordWrap(true);
  column->addLayout(settings_row(port_label_, {port_input_}));
  column->addWidget(port_hint_);
  column->addWidget(port_notice_);
  // The text lives in the state; the field only shows it.
  QObject::connect(port_input_, &QLineEdit::textEdited, port_input_, [&frame](const QString& text) {
    frame.update([text = text.toStdString()](Frame& f) { f.state().settings_page.port_input = text; });
  });
  QObject::connect(port_input_, &QLineEdit::returnPressed, port_input_,
                   [&frame] { frame.update(save_serve_port); });

  column->addLayout(settings_row(autostart_label_, {autostart_}));
  column->addLayout(settings_row(idle_label_, {idle_}));
  column->addWidget(idle_error_);
  column->addLayout(settings_row(auto_update_label_, {auto_update_}));
  bind_switch(frame, autostart_, toggle_autostart);
  bind_switch(frame, idle_, toggle_idle_sleep);
  bind_switch(frame, auto_update_, toggle_auto_update);

  column->addLayout(settings_row(guard_label_, {guard_status_, guard_}));
  column->addWidget(guard_error_);
  column->addWidget(guard_custom_note_);
  column->addWidget(guard_hint_);
  QObject::connect(guard_, &SegmentedControl::chosen, guard_, [&frame](const QString& tier) {
    frame.update([tier = tier.toStdString()](Frame& f) { set_memory_guard_tier(f, tier); });
  });

  column->addLayout(settings_row(cli_label_, {cli_state_, cli_install_}));
  auto* message_row = new QHBoxLayout(cli_message_row_);
  message_row->setContentsMargins(0, 0, 0, 0);
  message_row->setSpacing(kRemPx / 2);
  message_row->addWidget(cli_message_, 1);
  message_row->addWidget(cli_dismiss_, 0, Qt::AlignTop);
  column->addWidget(cli_message_row_);
  QObject::connect(cli_install_, &QPushButton::clicked, cli_install_,
                   [&frame] { frame.update(spawn_install_cli); });
  QObject::connect(cli_dismiss_, &QPushButton::clicked, cli_dismiss_,
                   [&frame] { frame.update(dismiss_cli_message); });
}

void SettingsEngineCard::render_state(const Desktop& desktop) {
  render(tr_key("settings.sec.engine"));
  const SettingsPageState& page = desktop.settings_page;
  set_text(port_label_, tr_key("settings.port"));
  const QString port_text = QString::fromStdString(page.port_input);
  if (port_input_->text() != port_text) port_input_->setText(port_text);
  port_input_->setReadOnly(page.port_saving);
  set_text(port_hint_, tr_key("settings.port.hint"));
  port_hint_->setVisible(!page.port_notice);
  show_optional_text(port_notice_,
                     page.port_notice ? std::optional(to_qstring(*page.port_notice)) : std::nullopt);

  set_text(autostart_label_, tr_key("settings.autostart"));
  autostart_->set(desktop.settings.autostart);
  set_text(idle_label_, tr_key("settings.idle_sleep"));
  idle_->set(desktop.settings.idle_sleep);
  show_error_text(idle_error_, page.idle_sleep_error);
  set_text(auto_update_label_, tr_key("settings.auto_update"));
  auto_update_->set(desktop.settings.auto_update);

  set_text(guard_label_, tr_key("settings.memory_guard"));
  if (page.memory_guard_saving) {
    set_look(guard_status_, SettingsTextLook::Muted);
    show_optional_text(guard_status_, tr_key("settings.memory_guard.saving"));
  } else if (page.memory_guard_saved) {
    set_look(guard_status_, *page.memory_guard_saved ? SettingsTextLook::Success : SettingsTextLook::Error);
    show_optional_text(guard_status_, tr_key(*page.memory_guard_saved ? "settings.memory_guard.saved"
                                                                      : "settings.memory_guard.save_failed"));
  } else {
    show_optional_text(guard_status_, std::nullopt);
  }
  QList<Segment> tiers;
  for (const char* tier : kGuardTiers)
    tiers.append({QString::fromLatin1(tier), tr_key(std::string("settings.memory_guard.") + tier)});
  guard_->set(tiers, to_qstring(desktop.settings.memory_guard));
  show_error_text(guard_error_, page.memory_guard_error);
  show_optional_text(guard_custom_note_, desktop.settings.memory_guard == "custom"
                                             ? std::optional(tr_key("settings.memory_guard.custom_note"))
                                             : std::nullopt);
  set_text(guard_hint_, tr_key("settings.memory_guard.hint"));

  set_text(cli_label_, tr_key("settings.cli"));
  if (!cli_present_ || page.cli_install_running) {
    show_optional_text(cli_state_,
                       tr_key(cli_present_ ? "settings.cli.installing" : "settings.cli.unavailable"));
    cli_install_->hide();
  } else {
    cli_state_->hide();
    set_text(cli_install_, tr_key("settings.cli.install"));
    cli_install_->show();
  }
  if (page.cli_install_message) set_text(cli_message_, to_qstring(*page.cli_install_message));
  cli_dismiss_->setToolTip(tr_key("settings.cli.dismiss"));
  cli_message_row_->setVisible(page.cli_install_message.has_value());
}

}  // namespace ardvex::desktop
