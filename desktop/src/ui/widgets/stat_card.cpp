#include "ui/widgets/stat_card.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/ellipsis_label.hpp"

namespace ardvex::desktop {

namespace {
QString stat_card_rules() {
  return QStringLiteral(
             "*[ui=\"stat-label\"] { font-size: %1px; font-weight: 700; color: %2; background: transparent; "
             "border: none; }\n"
             "*[ui=\"stat-value\"] { font-size: %3px; font-weight: 700; color: %4; background: transparent; "
             "border: none; }\n"
             "*[ui=\"stat-sub\"] { font-size: %1px; color: %2; background: transparent; border: none; }\n")
      .arg(kTextXs)
      .arg(css(role::ink_muted))
      .arg(kText2xl)
      .arg(css(role::ink));
}
const RegisterStyleFragment kStatCardStyle{StyleRank::Widget, "stat-card", stat_card_rules};
}  // namespace

StatCard::StatCard(QWidget* parent)
    : CardSurface(parent),
      label_(new QLabel),
      value_(new EllipsisLabel(EllipsisBox::FullWidth)),
      sub_line_(new EllipsisLabel(EllipsisBox::FullWidth)),
      extra_line_(new EllipsisLabel(EllipsisBox::FullWidth)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setMinimumWidth(0);
  label_->setWordWrap(true);
  label_->setProperty("ui", QStringLiteral("stat-label"));
  value_->setProperty("ui", QStringLiteral("stat-value"));
  sub_line_->setProperty("ui", QStringLiteral("stat-sub"));
  extra_line_->setProperty("ui", QStringLiteral("stat-sub"));
  extra_line_->hide();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(static_cast<int>(1.25 * kRemPx), kRemPx, static_cast<int>(1.25 * kRemPx),
                             kRemPx);
  column->setSpacing(kRemPx / 2);
  column->addWidget(label_);
  column->addWidget(value_);
  column->addWidget(sub_line_);
  column->addWidget(extra_line_);
  // Cards of one row grow to the tallest; the room a shorter one gains goes
  // below its lines, so that the labels of the row stay in line.
  column->addStretch(1);
}

void StatCard::set(const QString& label, const QString& value, const QString& sub_line) {
  if (label_->text() != label) label_->setText(label);
  value_->set_full_text(value);
  sub_line_->set_full_text(sub_line);
}

void StatCard::set_extra_line(const QString& text) {
  extra_line_->set_full_text(text);
  extra_line_->setVisible(!text.isEmpty());
}

}  // namespace ardvex::desktop
