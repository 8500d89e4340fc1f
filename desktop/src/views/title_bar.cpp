#include "views/title_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "app/page_registry.hpp"
#include "app/self_update.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kLogoPx = 16;
// Fixed so that the corner radius is exactly half of it: Qt drops radii
// larger than half a side.
constexpr int kPillHeightPx = 24;
constexpr ColorPair kRunningDot{{0x1A8A56}, {0x34C07F}};

QString title_bar_rules() {
  return QStringLiteral(
             "*[ui=\"title-bar\"] { background: transparent; }\n"
             "*[ui=\"title-brand\"] { font-weight: 700; color: %1; }\n"
             "*[ui=\"title-subtitle\"] { font-size: %2px; color: %3; }\n"
             "*[ui=\"engine-dot\"] { border-radius: 3px; background: %4; }\n"
             "*[ui=\"engine-dot\"][running=\"true\"] { background: %5; }\n"
             "*[ui=\"engine-status\"] { font-size: %6px; font-weight: 500; color: %3; }\n"
             "*[ui=\"engine-status\"][running=\"true\"] { color: %7; }\n"
             "*[ui=\"update-pill\"] { background: %8; border-radius: %9px; }\n"
             "*[ui=\"update-restart\"] { background: transparent; border: none; padding: 0; font-size: %6px; "
             "font-weight: 500; color: %7; }\n"
             "*[ui=\"update-dismiss\"] { background: transparent; border: none; padding: 0 %10px; font-size: %6px; "
             "color: %3; }\n")
      .arg(css(role::ink), QString::number(kRemPx * 7 / 8), css(role::ink_muted), css(role::group_label),
           css(kRunningDot), QString::number(kRemPx * 3 / 4), css(role::accent_pressed), css(role::accent_wash))
      .arg(QString::number(kPillHeightPx / 2), QString::number(kRemPx / 4));
}
const RegisterStyleFragment kTitleBarStyle{StyleRank::Chrome, "title-bar", title_bar_rules};

void running_with_staged_update(Frame& frame) {
  signed_in_shot(frame);
  Desktop& desktop = frame.state();
  desktop.engine.engine_reachable = true;
  desktop.sign_in.update_staged_version = "0.5.0";
  desktop.sign_in.update_staged_installer = VerifiedInstaller{"/tmp/ardvex-desktop-0.5.0.zip", ""};
}
const RegisterShots kTitleBarShots{{
    {.name = "title-bar", .page = DesktopPage::of(PageKind::Engine), .state = running_with_staged_update},
}};

QLabel* named_label(const char* id, const char* ui) {
  auto* label = new QLabel;
  label->setObjectName(QString::fromLatin1(id));
  label->setProperty("ui", QString::fromLatin1(ui));
  return label;
}

QPushButton* pill_button(const char* id, const char* ui) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(id));
  button->setProperty("ui", QString::fromLatin1(ui));
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  return button;
}

}  // namespace

std::string engine_status_text(const Desktop& desktop) {
  const EngineState& engine = desktop.engine;
  if (!engine.engine_reachable && engine.port_taken)
    return translate_ui_key_with_args("engine.port_taken_short", {{"port", std::to_string(*engine.port_taken)}});
  if (!engine.engine_reachable) return std::string(translate_ui_key("engine.stopped"));
  return std::string(translate_ui_key("engine.running")) + " · " + std::to_string(desktop.engine.engine_port);
}

TitleBar::TitleBar(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent),
      logo_(new QLabel),
      brand_name_(named_label("title-brand-name", "title-brand")),
      brand_subtitle_(named_label("title-brand-subtitle", "title-subtitle")),
      status_dot_(new QWidget),
      status_text_(named_label("engine-status-text", "engine-status")),
      update_pill_(new QWidget),
      restart_(pill_button("update-restart", "update-restart")),
      dismiss_(pill_button("update-restart-dismiss", "update-dismiss")) {
  setObjectName(QStringLiteral("title-bar"));
  setProperty("ui", QStringLiteral("title-bar"));
  setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRemPx, kRemPx / 2, kRemPx, kRemPx / 2);
  row->setSpacing(kRemPx / 2);

  logo_->setObjectName(QStringLiteral("title-brand-logo"));
  logo_->setFixedSize(kLogoPx, kLogoPx);
  logo_->setPixmap(logo_pixmap(kLogoPx, 2.0));
  row->addWidget(logo_);
  row->addWidget(brand_name_);
  row->addWidget(brand_subtitle_);

  auto* status = new QHBoxLayout;
  status->setContentsMargins(kRemPx / 2, 0, 0, 0);
  status->setSpacing(6);
  status_dot_->setObjectName(QStringLiteral("engine-status-dot"));
  status_dot_->setProperty("ui", QStringLiteral("engine-dot"));
  status_dot_->setAttribute(Qt::WA_StyledBackground);
  status_dot_->setFixedSize(7, 7);
  status->addWidget(status_dot_);
  status->addWidget(status_text_);
  row->addLayout(status);
  row->addStretch(1);

  update_pill_->setObjectName(QStringLiteral("update-pill"));
  update_pill_->setProperty("ui", QStringLiteral("update-pill"));
  update_pill_->setAttribute(Qt::WA_StyledBackground);
  update_pill_->setFixedHeight(kPillHeightPx);
  auto* pill = new QHBoxLayout(update_pill_);
  pill->setContentsMargins(kRemPx * 3 / 4, 0, kRemPx / 2, 0);
  pill->setSpacing(kRemPx / 4);
  set_button_text(dismiss_, QStringLiteral("✕"));
  pill->addWidget(restart_);
  pill->addWidget(dismiss_);
  update_pill_->hide();
  row->addWidget(update_pill_);

  connect(restart_, &QPushButton::clicked, this, [&frame] { frame.update(apply_staged_update); });
  connect(dismiss_, &QPushButton::clicked, this, [&frame] { frame.update(dismiss_update_pill); });
}

void TitleBar::render(const Desktop& desktop) {
  brand_name_->setText(tr_key("brand.name"));
  brand_subtitle_->setText(tr_key("brand.subtitle"));
  const QString running = desktop.engine.engine_reachable ? QStringLiteral("true") : QStringLiteral("false");
  set_style_property(status_dot_, "running", running);
  set_style_property(status_text_, "running", running);
  status_text_->setText(to_qstring(engine_status_text(desktop)));
  set_button_text(restart_, tr_key("update.restart_pill"));
  update_pill_->setVisible(desktop.sign_in.update_staged_version.has_value());
}

}  // namespace ardvex::desktop
