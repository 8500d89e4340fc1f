#include "views/settings_about_card.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/page_registry.hpp"
#include "app/self_update.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {
namespace {

void staged_update_shot(Frame& frame) {
  signed_in_shot(frame);
  SignInState& update = frame.state().sign_in;
  update.update_staged_version = "0.5.0";
  update.update_staged_installer = VerifiedInstaller{"/home/lin/.ardvex/updates/ardvex-desktop-0.5.0.zip", ""};
}
void update_installing_shot(Frame& frame) {
  staged_update_shot(frame);
  frame.state().sign_in.update_busy = true;
  frame.state().sign_in.update_message = std::string(translate_ui_key("update.installing"));
}
// A new version that ended before its window opened was rolled back.
void update_rolled_back_shot(Frame& frame) {
  staged_update_shot(frame);
  frame.state().sign_in.update_message = translate_ui_key_with_args(
      "update.err.install", {{"e", translate_ui_key_with_args("update.err.install.ended", {{"status", "1"}})}});
}
const RegisterShots kAboutCardShots{{
    {.name = "settings-update-installing", .page = DesktopPage::of(PageKind::Settings),
     .state = update_installing_shot, .width = 1200, .height = 1420},
    {.name = "settings-update-rolled-back", .page = DesktopPage::of(PageKind::Settings),
     .state = update_rolled_back_shot, .width = 1200, .height = 1420},
}};

}  // namespace

std::string feedback_page_url() {
  if (const char* configured = std::getenv("ARDVEX_FEEDBACK_URL"); configured && *configured) return configured;
  return "https://lumeri.app/feedback";
}

SettingsAboutCard::SettingsAboutCard(UpdateFrame& frame, QWidget* parent)
    : SettingsSection(QStringLiteral("settings-about"), parent),
      frame_(frame),
      version_label_(settings_text(SettingsTextLook::Label)),
      version_(settings_text(SettingsTextLook::Value, QStringLiteral("app-version"))),
      update_label_(settings_text(SettingsTextLook::Label)),
      update_working_(settings_text(SettingsTextLook::Value, QStringLiteral("update-working"))),
      update_restart_(settings_link(QStringLiteral("update-restart-settings"))),
      update_install_(settings_link(QStringLiteral("update-install"))),
      update_download_(settings_link(QStringLiteral("update-download"))),
      update_check_(settings_link(QStringLiteral("update-check"))),
      update_message_(settings_text(SettingsTextLook::Hint, QStringLiteral("update-message"))),
      feedback_(new QWidget),
      feedback_label_(settings_text(SettingsTextLook::Label)),
      feedback_open_(settings_text(SettingsTextLook::Value)) {
  body()->setSpacing(kRemPx / 2);
  body()->addLayout(settings_row(version_label_, {version_}));
  body()->addLayout(settings_row(
      update_label_, {update_working_, update_restart_, update_install_, update_download_, update_check_}));
  body()->addWidget(update_message_);
  feedback_->setObjectName(QStringLiteral("feedback"));
  feedback_->setCursor(Qt::PointingHandCursor);
  feedback_->installEventFilter(this);
  feedback_open_->setProperty("ui", QStringLiteral("settings-link"));
  auto* feedback_row = settings_row(feedback_label_, {feedback_open_});
  feedback_row->setContentsMargins(0, 4, 0, 4);
  feedback_->setLayout(feedback_row);
  body()->addWidget(feedback_);

  const auto on_click = [&frame](QPushButton* button, void (*handler)(Frame&)) {
    QObject::connect(button, &QPushButton::clicked, button, [&frame, handler] { frame.update(handler); });
  };
  on_click(update_restart_, apply_staged_update);
  on_click(update_install_, spawn_install_update);
  on_click(update_download_, spawn_download_update);
  on_click(update_check_, spawn_check_for_update);
}

bool SettingsAboutCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == feedback_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    frame_.update([](Frame& f) { f.host().open_url(feedback_page_url()); });
    return true;
  }
  return SettingsSection::eventFilter(watched, event);
}

void SettingsAboutCard::render_state(const Desktop& desktop) {
  render(tr_key("settings.sec.about"));
  const SignInState& update = desktop.sign_in;
  set_text(version_label_, tr_key("settings.version"));
  set_text(version_, QStringLiteral("v") + to_qstring(desktop.settings.app_version));
  set_text(update_label_, tr_key("settings.update"));
  // One action at a time, the first that fits.
  QWidget* shown = update_check_;
  if (update.update_busy)
    shown = update_working_;
  else if (update.update_staged_version)
    shown = update_restart_;
  else if (update.update_downloaded_installer)
    shown = update_install_;
  else if (update.update_available)
    shown = update_download_;
  set_text(update_working_, tr_key("settings.update.working"));
  set_text(update_restart_, tr_key("settings.update.install"));
  set_text(update_install_, tr_key("settings.update.install"));
  if (update.update_available)
    set_text(update_download_, tr_key("settings.update.download", {{"v", update.update_available->version}}));
  set_text(update_check_, tr_key("settings.update.check"));
  for (QWidget* action : {static_cast<QWidget*>(update_working_), static_cast<QWidget*>(update_restart_),
                          static_cast<QWidget*>(update_install_), static_cast<QWidget*>(update_download_),
                          static_cast<QWidget*>(update_check_)})
    action->setVisible(action == shown);
  show_optional_text(update_message_,
                     update.update_message ? std::optional(to_qstring(*update.update_message)) : std::nullopt);
  set_text(feedback_label_, tr_key("settings.feedback"));
  set_text(feedback_open_, tr_key("settings.open"));
}

}  // namespace ardvex::desktop
