#include "ui/widgets/segmented_control.hpp"

#include <QHBoxLayout>
#include <QPushButton>

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

namespace {
QString segmented_rules() {
  return QStringLiteral(
             "*[ui=\"segmented\"] { background: %1; border: 1px solid %2; border-radius: 10px; }\n"
             "*[ui=\"segment\"] { background: transparent; color: %3; border: 2px solid transparent; "
             "border-radius: 8px; padding: 4px 12px; font-size: %4px; font-weight: 500; }\n"
             "*[ui=\"segment\"][selected=\"true\"] { background: %5; color: %6; }\n"
             "*[ui=\"segment\"][kbfocus=\"true\"] { border-color: %7; }\n")
      .arg(css(role::panel_bg), css(role::line), css(role::ink_muted))
      .arg(kTextSm)
      .arg(css(role::card_bg), css(role::ink), css(role::accent));
}
const RegisterStyleFragment kSegmentedStyle{StyleRank::Widget, "segmented", segmented_rules};
}  // namespace

SegmentedControl::SegmentedControl(const QString& element_id, QWidget* parent)
    : QFrame(parent), row_(new QHBoxLayout(this)) {
  setObjectName(element_id);
  setProperty("ui", QStringLiteral("segmented"));
  setAttribute(Qt::WA_StyledBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row_->setContentsMargins(2, 2, 2, 2);
  row_->setSpacing(2);
}

QPushButton* SegmentedControl::segment(const QString& id) const {
  for (QPushButton* b : buttons_)
    if (b->objectName() == id) return b;
  return nullptr;
}

void SegmentedControl::set(const QList<Segment>& segments, const QString& selected_id) {
  bool same_ids = segments.size() == buttons_.size();
  for (qsizetype i = 0; same_ids && i < segments.size(); ++i)
    same_ids = buttons_[i]->objectName() == segments[i].id;
  if (!same_ids) {
    for (QPushButton* b : buttons_) b->deleteLater();
    buttons_.clear();
    for (const Segment& s : segments) {
      auto* b = new QPushButton;
      b->setObjectName(s.id);
      b->setProperty("ui", QStringLiteral("segment"));
      b->setCursor(Qt::PointingHandCursor);
      b->setFocusPolicy(Qt::TabFocus);
      const QString id = s.id;
      connect(b, &QPushButton::clicked, this, [this, id] { Q_EMIT chosen(id); });
      row_->addWidget(b);
      buttons_.append(b);
    }
  }
  for (qsizetype i = 0; i < segments.size(); ++i) {
    QPushButton* b = buttons_[i];
    set_button_text(b, segments[i].label);
    const bool on = segments[i].id == selected_id;
    set_style_property(b, "selected", on ? QStringLiteral("true") : QStringLiteral("false"));
    set_hover_look(b, on ? HoverLook::None : HoverLook::TextInk);
  }
  selected_ = selected_id;
}

}  // namespace ardvex::desktop
