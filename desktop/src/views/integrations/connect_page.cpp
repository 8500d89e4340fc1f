#include "views/integrations/connect_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/api_key.hpp"
#include "app/copy_feedback.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "ui/widgets/status_dot_row.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kLabelBoxPx = 150;

QString connect_rules() {
  const QString small = QString::number(kRemPx * 3 / 4);
  const QString body = QString::number(kRemPx * 7 / 8);
  QString s;
  s += QStringLiteral(
           "*[ui=\"connect-title\"] { font-size: %1px; font-weight: 700; color: %2; }\n"
           "*[ui=\"connect-label\"] { font-size: %1px; color: %3; }\n"
           "*[ui=\"connect-address\"] { font-family: monospace; font-size: %1px; color: %2; }\n"
           "*[ui=\"connect-sub\"] { font-size: %4px; color: %5; }\n"
           "*[ui=\"connect-working\"] { font-size: %4px; color: %3; padding: 6px 12px; }\n")
           .arg(body, css(role::ink), css(role::ink_muted), small, css(role::group_label));
  s += QStringLiteral(
           "*[ui=\"connect-button\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 9px; "
           "padding: 6px 12px; font-size: %4px; font-weight: 700; }\n"
           "*[ui=\"connect-button\"][copied=\"true\"] { color: %5; border-color: %6; }\n"
           "*[ui=\"connect-button\"][tone=\"accent\"] { color: %7; }\n"
           "*[ui=\"connect-button\"][tone=\"reset\"] { color: %8; }\n")
           .arg(css(role::card_bg), css(role::ink), css(role::line), small, css(role::accent),
                css(role::accent_soft), css(role::accent_pressed), css(role::warning));
  s += QStringLiteral(
           "*[ui=\"connect-reveal\"] { background: transparent; border: none; padding: 6px 8px; font-size: "
           "%1px; "
           "color: %2; }\n"
           "*[ui=\"connect-hint-card\"] { background: %3; border: 1px solid %4; border-radius: 16px; }\n"
           "*[ui=\"connect-hint\"] { font-size: %5px; color: %6; }\n")
           .arg(small, css(role::ink_muted), css(role::accent_wash), css(role::accent_soft), body,
                css(role::accent_pressed));
  return s;
}
const RegisterStyleFragment kConnectStyle{StyleRank::Page, "page-integrations", connect_rules};

void render_copy_button(QPushButton* button, const Desktop& desktop) {
  const bool copied = shows_copied_mark(desktop, button->objectName().toStdString());
  set_button_text(button, tr_key(copied ? "connect.copied" : "connect.copy"));
  set_style_property(button, "copied", copied ? QStringLiteral("true") : QStringLiteral("false"));
}

PageView* build_connect_page(UpdateFrame& frame) {
  return new ConnectPage(frame);
}
const RegisterPage kConnectPage{{PageKind::Integrations, "page-integrations", build_connect_page}};

void own_key_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().settings_page.api_key_display = "ardx-3f9c2a7be41d4c6f8a0e5b2d7c9e1f04";
}
void restart_failed_shot(Frame& frame) {
  own_key_shot(frame);
  frame.state().settings_page.api_key_error = std::string(translate_ui_key("connect.apikey.restart_failed"));
}
// A key change the program refused.
void key_change_failed_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().settings_page.api_key_error = translate_ui_key_with_args(
      "connect.apikey.set_failed", {{"e", "配置解析失败: ~/.ardvex/profiles/default/config.toml"}});
}
const RegisterShots kConnectShots{{
    {.name = "integrations-key-change-failed",
     .page = DesktopPage::of(PageKind::Integrations),
     .state = key_change_failed_shot},
    {.name = "integrations", .page = DesktopPage::of(PageKind::Integrations), .state = signed_in_shot},
    {.name = "integrations-own-key", .page = DesktopPage::of(PageKind::Integrations), .state = own_key_shot},
    {.name = "integrations-restart-failed",
     .page = DesktopPage::of(PageKind::Integrations),
     .state = restart_failed_shot,
     .hover_id = "ep-openai"},
}};

}  // namespace

ConnectPage::ConnectPage(UpdateFrame& frame, QWidget* parent)
    : HeaderPage(
          [](const Desktop&) {
            return HeaderKeys{"connect.title", "connect.subtitle"};
          },
          parent),
      frame_(frame),
      card_(new CardSurface),
      endpoint_title_(styled_label("connect-title")),
      key_label_(styled_label("connect-label")),
      key_text_(ellipsis_text_flex(QString())),
      reveal_(styled_button(QStringLiteral("ak-reveal"), "connect-reveal", HoverLook::TextInk)),
      key_caption_(styled_label("connect-sub")),
      working_(styled_label("connect-working")),
      generate_(styled_button(QStringLiteral("ak-generate"), "connect-button", HoverLook::BorderAccent)),
      restore_(styled_button(QStringLiteral("ak-restore"), "connect-button", HoverLook::BorderAccent)),
      copy_key_(styled_button(QStringLiteral("ep-apikey"), "connect-button", HoverLook::BorderAccent)),
      notice_(new StatusDotRowWidget),
      hint_(styled_label("connect-hint")) {
  card_->setObjectName(QStringLiteral("connect-endpoints"));
  auto* column = new QVBoxLayout(card_);
  const int pad = static_cast<int>(1.25 * kRemPx);
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(kRemPx * 3 / 4);
  column->addWidget(endpoint_title_);
  openai_ = add_endpoint_row(column, QStringLiteral("ep-openai"));
  anthropic_ = add_endpoint_row(column, QStringLiteral("ep-anthropic"));

  auto* key_block = new QVBoxLayout;
  key_block->setSpacing(kRemPx / 4);
  auto* key_row = new QHBoxLayout;
  key_row->setSpacing(kRemPx * 3 / 4);
  key_label_->setFixedWidth(kLabelBoxPx);
  key_text_->setObjectName(QStringLiteral("ak-key"));
  key_text_->setProperty("ui", QStringLiteral("connect-address"));
  generate_->setProperty("tone", QStringLiteral("accent"));
  restore_->setProperty("tone", QStringLiteral("reset"));
  for (QWidget* w : std::initializer_list<QWidget*>{key_label_, key_text_, reveal_, key_caption_, working_,
                                                    generate_, restore_, copy_key_})
    key_row->addWidget(w, w == key_text_ ? 1 : 0);
  key_block->addLayout(key_row);
  notice_->setObjectName(QStringLiteral("apikey-msg"));
  key_block->addWidget(notice_);
  column->addLayout(key_block);
  body()->addWidget(card_);

  auto* hint_card = new QFrame;
  hint_card->setProperty("ui", QStringLiteral("connect-hint-card"));
  hint_card->setAttribute(Qt::WA_StyledBackground);
  auto* hint_column = new QVBoxLayout(hint_card);
  hint_column->setContentsMargins(pad, kRemPx * 3 / 4, pad, kRemPx * 3 / 4);
  hint_->setWordWrap(true);
  hint_column->addWidget(hint_);
  body()->addWidget(hint_card);
  body()->addStretch(1);

  const auto on = [&frame](QPushButton* button, auto handler) {
    QObject::connect(button, &QPushButton::clicked, button, [&frame, handler] { frame.update(handler); });
  };
  on(openai_.copy,
     [](Frame& f) { show_transient_notice(f, "ep-openai", openai_endpoint(f.state().engine.engine_port)); });
  on(anthropic_.copy, [](Frame& f) {
    show_transient_notice(f, "ep-anthropic", anthropic_endpoint(f.state().engine.engine_port));
  });
  on(copy_key_, copy_api_key);
  on(reveal_, toggle_api_key_reveal);
  on(generate_, [](Frame& f) { spawn_api_key_change(f, "generate"); });
  on(restore_, [](Frame& f) { spawn_api_key_change(f, "none"); });
}

ConnectPage::EndpointRow ConnectPage::add_endpoint_row(QVBoxLayout* column, const QString& copy_id) {
  EndpointRow row{styled_label("connect-label"), ellipsis_text_flex(QString()), styled_label("connect-sub"),
                  styled_button(copy_id, "connect-button", HoverLook::BorderAccent)};
  row.label->setFixedWidth(kLabelBoxPx);
  row.address->setProperty("ui", QStringLiteral("connect-address"));
  row.address->setObjectName(copy_id + QStringLiteral("-url"));
  auto* line = new QHBoxLayout;
  line->setSpacing(kRemPx * 3 / 4);
  line->addWidget(row.label);
  line->addWidget(row.address, 1);
  line->addWidget(row.sub_label);
  line->addWidget(row.copy);
  column->addLayout(line);
  return row;
}

void ConnectPage::render(const Desktop& desktop) {
  HeaderPage::render(desktop);
  card_->render_theme();
  const SettingsPageState& page = desktop.settings_page;
  const uint16_t port = desktop.engine.engine_port;
  set_label_text(endpoint_title_, tr_key("connect.endpoint_title"));
  set_label_text(openai_.label, tr_key("connect.openai"));
  openai_.address->set_full_text(to_qstring(openai_endpoint(port)));
  set_label_text(openai_.sub_label, tr_key("connect.for_openai"));
  render_copy_button(openai_.copy, desktop);
  set_label_text(anthropic_.label, tr_key("connect.anthropic"));
  anthropic_.address->set_full_text(to_qstring(anthropic_endpoint(port)));
  set_label_text(anthropic_.sub_label, tr_key("connect.for_claude"));
  render_copy_button(anthropic_.copy, desktop);

  const bool own = has_own_api_key(desktop);
  set_label_text(key_label_, tr_key("connect.apikey"));
  key_text_->set_full_text(to_qstring(shown_api_key(desktop)));
  reveal_->setVisible(own);
  set_button_text(reveal_, tr_key(page.api_key_revealed ? "connect.apikey.hide" : "connect.apikey.reveal"));
  set_label_text(key_caption_, tr_key(own ? "connect.apikey.custom" : "connect.apikey.default"));
  working_->setVisible(page.api_key_saving);
  set_label_text(working_, tr_key("connect.apikey.working"));
  generate_->setVisible(!page.api_key_saving && !own);
  set_button_text(generate_, tr_key("connect.apikey.generate"));
  restore_->setVisible(!page.api_key_saving && own);
  set_button_text(restore_, tr_key("connect.apikey.restore"));
  render_copy_button(copy_key_, desktop);

  notice_->setVisible(page.api_key_error.has_value());
  if (page.api_key_error) {
    UpdateFrame* frame = &frame_;
    notice_->set(StatusDotRow{.title = to_qstring(*page.api_key_error)}.with_dismiss(
        QStringLiteral("apikey-msg-dismiss"), [frame] { frame->update(dismiss_api_key_message); }));
  }
  set_label_text(hint_, tr_key("connect.hint"));
}

}  // namespace ardvex::desktop
