#include "views/login_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/sign_in.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {

namespace {
QString login_rules() {
  return QStringLiteral(
             "*[ui=\"login-title\"] { font-size: %1px; font-weight: 700; color: %2; }\n"
             "*[ui=\"login-code\"] { font-size: %3px; font-weight: 700; color: %2; letter-spacing: 4px; "
             "background: %4; border: 1px solid %5; border-radius: 10px; padding: 8px 16px; }\n")
      .arg(QString::number(kRemPx * 5 / 4), css(role::ink), QString::number(kText3xl), css(role::panel_bg),
           css(role::line));
}
const RegisterStyleFragment kLoginStyle{StyleRank::Page, "login-view", login_rules};
}  // namespace

LoginView::LoginView(UpdateFrame& frame, LoginViewTexts texts, QWidget* parent)
    : QFrame(parent),
      frame_(frame),
      texts_(texts),
      title_(new QLabel),
      subtitle_(settings_text(SettingsTextLook::Hint)),
      start_(new QPushButton),
      status_(settings_text(SettingsTextLook::Muted, QStringLiteral("login-status"))),
      code_label_(settings_text(SettingsTextLook::Muted)),
      code_(new QLabel),
      instruction_(settings_text(SettingsTextLook::Hint)),
      verify_uri_(settings_link(QStringLiteral("login-verify-uri"))),
      cancel_(new QPushButton),
      error_(new StatusDotRowWidget),
      reassure_(settings_text(SettingsTextLook::Hint, QStringLiteral("login-reassure"))) {
  setObjectName(QStringLiteral("login-view"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx * 3 / 4);
  title_->setProperty("ui", QStringLiteral("login-title"));
  column->addWidget(title_);
  column->addWidget(subtitle_);
  start_->setObjectName(QStringLiteral("btn-login-start"));
  start_->setCursor(Qt::PointingHandCursor);
  auto* start_row = new QHBoxLayout;
  start_row->addWidget(gradient_primary_button(start_));
  start_row->addStretch(1);
  column->addLayout(start_row);
  column->addWidget(status_);
  code_->setObjectName(QStringLiteral("login-user-code"));
  code_->setProperty("ui", QStringLiteral("login-code"));
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* code_row = new QHBoxLayout;
  code_row->setSpacing(kRemPx);
  code_row->addWidget(code_label_);
  code_row->addWidget(code_);
  code_row->addStretch(1);
  column->addWidget(instruction_);
  column->addLayout(code_row);
  auto* link_row = new QHBoxLayout;
  link_row->setSpacing(kRemPx);
  link_row->addWidget(verify_uri_);
  cancel_->setObjectName(QStringLiteral("btn-login-cancel"));
  cancel_->setProperty("ui", QStringLiteral("button"));
  cancel_->setCursor(Qt::PointingHandCursor);
  link_row->addWidget(cancel_);
  link_row->addStretch(1);
  column->addLayout(link_row);
  column->addWidget(error_);
  column->addWidget(reassure_);

  QObject::connect(start_, &QPushButton::clicked, start_, [&frame] { frame.update(spawn_device_login); });
  QObject::connect(cancel_, &QPushButton::clicked, cancel_, [&frame] { frame.update(cancel_device_login); });
  QObject::connect(verify_uri_, &QPushButton::clicked, verify_uri_,
                   [&frame] { frame.update(open_verification_page); });
}

void LoginView::render(const Desktop& desktop) {
  const SignInState& s = desktop.sign_in;
  set_text(title_, tr_key(texts_.title));
  set_text(subtitle_, tr_key(texts_.subtitle));
  set_text(start_, tr_key("login.device.start"));
  start_->setVisible(!s.login_running);
  const bool has_code = s.login_running && s.login_user_code.has_value();
  if (s.login_running)
    show_optional_text(status_, tr_key(has_code ? "login.device.waiting" : "login.device.preparing"));
  else
    show_optional_text(status_, std::nullopt);
  code_label_->setVisible(has_code);
  code_->setVisible(has_code);
  instruction_->setVisible(has_code);
  if (has_code) {
    set_text(code_label_, tr_key("login.device.code_label"));
    set_text(code_, to_qstring(*s.login_user_code));
    set_text(instruction_, tr_key("login.device.instruction"));
  }
  const std::string uri = s.login_verification_uri.value_or("");
  verify_uri_->setVisible(has_code && !uri.empty());
  set_text(verify_uri_, to_qstring(uri));
  cancel_->setVisible(s.login_running);
  set_text(cancel_, tr_key("login.device.cancel"));
  error_->setVisible(s.login_message.has_value() && !s.login_running);
  if (s.login_message) {
    StatusDotRow row;
    row.error = true;
    row.title = tr_key("login.err");
    row.detail = to_qstring(*s.login_message);
    UpdateFrame* frame = &frame_;
    row.with_dismiss(QStringLiteral("login-err-dismiss"), [frame] { frame->update(dismiss_login_error); });
    error_->set(std::move(row));
  }
  set_text(reassure_, tr_key("login.reassure.free") + QStringLiteral(" · ") + tr_key("login.reassure.local") +
                          QStringLiteral(" · ") + tr_key("login.reassure.offline"));
}

}  // namespace ardvex::desktop
