#include "views/settings_rows.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

namespace {
constexpr ColorPair kSuccess{{0x1A8A56}, {0x34C07F}};

QString look_name(SettingsTextLook look) {
  switch (look) {
    case SettingsTextLook::Label:
      return QStringLiteral("settings-label");
    case SettingsTextLook::Hint:
      return QStringLiteral("settings-hint");
    case SettingsTextLook::Muted:
      return QStringLiteral("settings-muted");
    case SettingsTextLook::Error:
      return QStringLiteral("settings-error");
    case SettingsTextLook::Success:
      return QStringLiteral("settings-success");
    case SettingsTextLook::Value:
      return QStringLiteral("settings-value");
  }
  return QStringLiteral("settings-label");
}

QString row_rules() {
  return QStringLiteral(
             "*[ui=\"settings-label\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"settings-muted\"] { font-size: %3px; font-weight: 500; color: %4; }\n"
             "*[ui=\"settings-error\"] { font-size: %3px; font-weight: 500; color: %5; }\n"
             "*[ui=\"settings-success\"] { font-size: %3px; font-weight: 500; color: %6; }\n"
             "*[ui=\"settings-value\"] { font-size: %1px; font-weight: 500; color: %4; }\n"
             "*[ui=\"settings-link\"] { background: transparent; border: none; padding: 0; font-size: %1px; "
             "font-weight: 500; color: %7; }\n"
             "*[ui=\"settings-link\"][busy=\"true\"] { color: %4; }\n"
             "*[ui=\"settings-dismiss\"] { background: transparent; border: none; padding: 0 4px; "
             "font-size: %3px; color: %8; }\n")
      .arg(kTextSm)
      .arg(css(role::ink))
      .arg(kTextXs)
      .arg(css(role::ink_muted), css(role::warning), css(kSuccess), css(role::accent_pressed),
           css(role::group_label));
}
const RegisterStyleFragment kSettingsRowStyle{StyleRank::Page, "settings-rows", row_rules};
}  // namespace

QLabel* settings_text(SettingsTextLook look, const QString& id) {
  auto* label = new QLabel;
  if (!id.isEmpty()) label->setObjectName(id);
  label->setProperty("ui", look_name(look));
  label->setWordWrap(look == SettingsTextLook::Hint);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* settings_link(const QString& id) {
  auto* link = new QPushButton;
  link->setObjectName(id);
  link->setProperty("ui", QStringLiteral("settings-link"));
  link->setCursor(Qt::PointingHandCursor);
  link->setFocusPolicy(Qt::TabFocus);
  link->setFlat(true);
  set_hover_look(link, HoverLook::TextAccentDeep);
  return link;
}

QPushButton* settings_dismiss(const QString& id, const QString& tooltip) {
  auto* cross = new QPushButton(QStringLiteral("✕"));
  cross->setObjectName(id);
  cross->setProperty("ui", QStringLiteral("settings-dismiss"));
  cross->setCursor(Qt::PointingHandCursor);
  cross->setFlat(true);
  cross->setToolTip(tooltip);
  set_hover_look(cross, HoverLook::TextInk);
  return cross;
}

QHBoxLayout* settings_row(QWidget* label, std::initializer_list<QWidget*> controls) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(kRemPx / 2);
  row->addWidget(label, 1);
  for (QWidget* control : controls) row->addWidget(control, 0, Qt::AlignVCenter);
  return row;
}

void set_text(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

void set_text(QPushButton* button, const QString& text) {
  set_button_text(button, text);
}

void show_optional_text(QLabel* label, const std::optional<QString>& text) {
  if (text) set_text(label, *text);
  label->setVisible(text.has_value());
}

void set_look(QLabel* label, SettingsTextLook look) {
  set_style_property(label, "ui", look_name(look));
}

QLabel* settings_error_text(const QString& id) {
  QLabel* label = settings_text(SettingsTextLook::Error, id);
  label->setWordWrap(true);
  return label;
}

void show_error_text(QLabel* label, const std::optional<std::string>& error) {
  show_optional_text(label, error ? std::optional(QString::fromStdString(*error)) : std::nullopt);
}

}  // namespace ardvex::desktop
