#include "views/models/dialog_parts.hpp"

#include <QHBoxLayout>

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

namespace {
QString dialog_rules() {
  return QStringLiteral(
             "*[ui=\"dlg-title\"] { font-size: 18px; font-weight: 700; color: %1; }\n"
             "*[ui=\"dlg-sub\"], *[ui=\"dlg-small\"] { font-size: 12px; color: %2; }\n"
             "*[ui=\"dlg-body\"] { font-size: 14px; color: %1; }\n"
             "*[ui=\"dlg-muted\"] { font-size: 14px; color: %2; }\n"
             "*[ui=\"dlg-warn\"] { font-size: 12px; color: %3; }\n"
             "*[ui=\"dlg-note\"] { font-size: 12px; color: %4; padding-top: 4px; }\n"
             "*[ui=\"dlg-accent\"] { font-size: 14px; color: %5; }\n"
             "*[ui=\"dlg-section\"] { font-size: 12px; font-weight: 700; color: %2; }\n"
             "QPushButton[link=\"true\"] { background: transparent; border: none; padding: 0; text-align: left; }\n"
             "QPushButton[ui=\"dlg-close\"] { background: transparent; border: none; border-radius: 8px; "
             "padding: 4px 12px; font-size: 14px; color: %2; }\n"
             "QPushButton[ui=\"dlg-secondary\"] { background: transparent; border: 1px solid %6; "
             "border-radius: 11px; padding: 7px 12px; font-size: 14px; color: %2; }\n"
             "QPushButton[ui=\"dlg-tick\"] { background: transparent; border: 1px solid %6; border-radius: 5px; "
             "min-width: 16px; max-width: 16px; min-height: 16px; max-height: 16px; padding: 0; "
             "font-size: 12px; font-weight: 700; color: white; }\n"
             "QPushButton[ui=\"dlg-tick\"][ticked=\"true\"] { background: %7; border-color: %5; }\n"
             "QPushButton[ui=\"dlg-disabled\"] { background: %8; color: %2; border: none; border-radius: 11px; "
             "padding: 8px 16px; font-size: 14px; font-weight: 700; }\n"
             "QLabel[ui=\"dlg-small\"][dimmed=\"true\"] { color: %9; }\n")
      .arg(css(role::ink), css(role::ink_muted), css(role::warning), css(role::notice), css(role::accent),
           css(role::line), css(fill::accent_gradient_fill()), css(role::panel_bg), css(role::group_label));
}
const RegisterStyleFragment kDialogPartsStyle{StyleRank::Page, "model-dialogs", dialog_rules};
}  // namespace

QLabel* dialog_label(const char* style, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setProperty("ui", QString::fromLatin1(style));
  label->setWordWrap(true);
  return label;
}

QPushButton* dialog_link(const QString& element_id, const char* style) {
  auto* button = new QPushButton;
  button->setObjectName(element_id);
  button->setProperty("ui", QString::fromLatin1(style));
  button->setProperty("link", true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  set_hover_look(button, HoverLook::TextInk);
  return button;
}

QPushButton* dialog_close_button(const QString& element_id) {
  auto* button = new QPushButton(QStringLiteral("✕"));
  button->setObjectName(element_id);
  button->setProperty("ui", QStringLiteral("dlg-close"));
  button->setCursor(Qt::PointingHandCursor);
  set_hover_look(button, HoverLook::PanelTint);
  return button;
}

QPushButton* dialog_secondary_button(const QString& element_id) {
  auto* button = new QPushButton;
  button->setObjectName(element_id);
  button->setProperty("ui", QStringLiteral("dlg-secondary"));
  button->setCursor(Qt::PointingHandCursor);
  set_hover_look(button, HoverLook::TextInk);
  return button;
}

QPushButton* tick_box(const QString& element_id) {
  auto* box = new QPushButton;
  box->setObjectName(element_id);
  box->setProperty("ui", QStringLiteral("dlg-tick"));
  box->setCursor(Qt::PointingHandCursor);
  box->setFixedSize(18, 18);
  set_hover_look(box, HoverLook::BorderAccent);
  return box;
}

void set_ticked(QPushButton* box, bool ticked) {
  if (box->property("ticked").toBool() == ticked && box->property("ticked").isValid()) return;
  set_style_property(box, "ticked", ticked ? QStringLiteral("true") : QStringLiteral("false"));
  box->setText(ticked ? QStringLiteral("✓") : QString());
}

ActionButton::ActionButton(const QString& element_id, QWidget* parent)
    : QWidget(parent), live_(new QPushButton), muted_(new QPushButton) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  live_->setObjectName(element_id);
  gradient_primary_button(live_);
  muted_->setProperty("ui", QStringLiteral("dlg-disabled"));
  muted_->setEnabled(false);
  row->addWidget(live_);
  row->addWidget(muted_);
  muted_->hide();
}

void ActionButton::set(const QString& text, bool enabled) {
  show_text(live_, text);
  show_text(muted_, text);
  if (live_->isHidden() == !enabled) return;
  live_->setVisible(enabled);
  muted_->setVisible(!enabled);
}

void show_text(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

void show_text(QPushButton* button, const QString& text) {
  set_button_text(button, text);
}

}  // namespace ardvex::desktop
