#include "ui/widgets/status_dot_row.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"

namespace ardvex::desktop {

namespace {
QString status_row_rules() {
  QString s = QStringLiteral(
                  "*[ui=\"status-row\"] { background: %1; border-radius: 8px; }\n"
                  "*[ui=\"status-detail\"] { font-size: %2px; color: %3; }\n"
                  "*[ui=\"status-dismiss\"] { background: transparent; border: none; padding: 0 4px; "
                  "font-size: %4px; color: %3; }\n")
                  .arg(css(role::panel_bg))
                  .arg(kTextXs)
                  .arg(css(role::ink_muted))
                  .arg(kTextSm);
  s += QStringLiteral(
           "*[ui=\"status-title\"][tone=\"error\"] { font-size: %1px; color: %2; }\n"
           "*[ui=\"status-title\"][tone=\"notice\"] { font-size: %1px; color: %3; }\n"
           "*[ui=\"status-dot\"][tone=\"error\"] { background: %2; border-radius: 3px; }\n"
           "*[ui=\"status-dot\"][tone=\"notice\"] { background: %3; border-radius: 3px; }\n")
           .arg(kTextSm)
           .arg(css(role::warning), css(role::notice));
  return s;
}
const RegisterStyleFragment kStatusRowStyle{StyleRank::Widget, "status-row", status_row_rules};
}  // namespace

StatusDotRow& StatusDotRow::with_detail(const QString& text) {
  if (!text.isEmpty()) detail = text;
  return *this;
}

StatusDotRow& StatusDotRow::with_action(QWidget* action) {
  actions.push_back(action);
  return *this;
}

StatusDotRow& StatusDotRow::with_dismiss(QString element_id, std::function<void()> on_click) {
  dismiss = Dismiss{std::move(element_id), std::move(on_click)};
  return *this;
}

StatusDotRowWidget::StatusDotRowWidget(QWidget* parent)
    : QFrame(parent),
      dot_(new QWidget),
      title_(new QLabel),
      detail_(new QLabel),
      actions_(new QWidget),
      actions_layout_(new QHBoxLayout(actions_)),
      dismiss_(new QPushButton(QStringLiteral("✕"))) {
  setProperty("ui", QStringLiteral("status-row"));
  setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRemPx * 3 / 4, kRemPx / 2, kRemPx * 3 / 4, kRemPx / 2);
  row->setSpacing(kRemPx / 2);

  dot_->setFixedSize(6, 6);
  dot_->setProperty("ui", QStringLiteral("status-dot"));
  dot_->setAttribute(Qt::WA_StyledBackground);
  // The dot stays beside the title's first line, and the two stay centred
  // against trailing buttons taller than the text.
  auto* lead = new QWidget;
  auto* lead_row = new QHBoxLayout(lead);
  lead_row->setContentsMargins(0, 0, 0, 0);
  lead_row->setSpacing(kRemPx / 2);
  auto* dot_column = new QVBoxLayout;
  dot_column->setContentsMargins(0, 6, 0, 0);
  dot_column->addWidget(dot_);
  dot_column->addStretch(1);
  lead_row->addLayout(dot_column);

  auto* text_column = new QVBoxLayout;
  text_column->setSpacing(2);
  title_->setWordWrap(true);
  title_->setProperty("ui", QStringLiteral("status-title"));
  detail_->setWordWrap(true);
  detail_->setProperty("ui", QStringLiteral("status-detail"));
  text_column->addWidget(title_);
  text_column->addWidget(detail_);
  lead_row->addLayout(text_column, 1);
  row->addWidget(lead, 1, Qt::AlignVCenter);

  actions_layout_->setContentsMargins(0, 0, 0, 0);
  actions_layout_->setSpacing(kRemPx / 2);
  row->addWidget(actions_, 0, Qt::AlignVCenter);

  dismiss_->setProperty("ui", QStringLiteral("status-dismiss"));
  dismiss_->setCursor(Qt::PointingHandCursor);
  set_hover_look(dismiss_, HoverLook::TextInk);
  connect(dismiss_, &QPushButton::clicked, this, [this] {
    if (on_dismiss_) on_dismiss_();
  });
  row->addWidget(dismiss_, 0, Qt::AlignTop);
}

void StatusDotRowWidget::set(StatusDotRow r) {
  const QString tone = r.error ? QStringLiteral("error") : QStringLiteral("notice");
  set_style_property(dot_, "tone", tone);
  set_style_property(title_, "tone", tone);
  if (title_->text() != r.title) title_->setText(r.title);
  detail_->setVisible(r.detail.has_value());
  if (r.detail && detail_->text() != *r.detail) detail_->setText(*r.detail);

  // Actions are the caller's widgets: take the new ones, drop the old. The
  // same actions again change nothing.
  std::vector<QWidget*> current;
  for (int i = 0; i < actions_layout_->count(); ++i) current.push_back(actions_layout_->itemAt(i)->widget());
  const bool same_actions = current == r.actions;
  while (!same_actions && actions_layout_->count() > 0) {
    QLayoutItem* item = actions_layout_->takeAt(0);
    if (QWidget* w = item->widget()) {
      const bool kept = std::find(r.actions.begin(), r.actions.end(), w) != r.actions.end();
      if (!kept) w->deleteLater();
    }
    delete item;
  }
  if (!same_actions)
    for (QWidget* action : r.actions) actions_layout_->addWidget(action);
  actions_->setVisible(!r.actions.empty());

  dismiss_->setVisible(r.dismiss.has_value());
  if (r.dismiss) {
    if (dismiss_->objectName() != r.dismiss->element_id) dismiss_->setObjectName(r.dismiss->element_id);
    on_dismiss_ = std::move(r.dismiss->on_click);
  } else {
    on_dismiss_ = nullptr;
  }
}

StatusDotRowWidget* status_dot_row(StatusDotRow row, QWidget* parent) {
  auto* widget = new StatusDotRowWidget(parent);
  widget->set(std::move(row));
  return widget;
}

}  // namespace ardvex::desktop
