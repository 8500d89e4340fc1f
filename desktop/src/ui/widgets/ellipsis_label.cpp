#include "ui/widgets/ellipsis_label.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace ardvex::desktop {

namespace {
constexpr int kMinFlexWidth = 16;
}

EllipsisLabel::EllipsisLabel(EllipsisBox box, QWidget* parent) : QLabel(parent), box_(box) {
  setWordWrap(false);
  setTextFormat(Qt::PlainText);
  switch (box_) {
    case EllipsisBox::Flex:
    case EllipsisBox::FullWidth:
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      break;
    case EllipsisBox::MaxWidth:
      setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      break;
  }
}

void EllipsisLabel::set_full_text(const QString& text) {
  if (text == full_text_) return;
  full_text_ = text;
  setText(text);  // keeps accessibility and findChild-by-text working
  setToolTip(QString());
  updateGeometry();
  update();
}

void EllipsisLabel::set_max_width_px(int px) {
  setMaximumWidth(px);
}

void EllipsisLabel::set_cut_at_boundary(bool at_boundary) {
  if (cut_at_boundary_ == at_boundary) return;
  cut_at_boundary_ = at_boundary;
  update();
}

void EllipsisLabel::set_kept_tail(const QString& tail) {
  if (kept_tail_ == tail) return;
  kept_tail_ = tail;
  update();
}

QString EllipsisLabel::shown_text() const {
  const int width = contentsRect().width();
  const QFontMetrics metrics = fontMetrics();
  if (kept_tail_.isEmpty() || !full_text_.endsWith(kept_tail_) || metrics.horizontalAdvance(full_text_) <= width)
    return cut_right(full_text_, width);
  const int room = width - metrics.horizontalAdvance(kept_tail_);
  // Too narrow even for the end and a "…": the end loses its middle too.
  if (room <= metrics.horizontalAdvance(QChar(0x2026))) return metrics.elidedText(full_text_, Qt::ElideMiddle, width);
  QString head = cut_right(full_text_.chopped(kept_tail_.size()), room);
  if (!head.endsWith(QChar(0x2026))) head += QChar(0x2026);
  return head + kept_tail_;
}

QString EllipsisLabel::cut_right(const QString& text, int width) const {
  const QString elided = fontMetrics().elidedText(text, Qt::ElideRight, width);
  if (!cut_at_boundary_ || elided == text || !elided.endsWith(QChar(0x2026))) return elided;
  // What fits before the "…", backed up to just after its last boundary.
  const QString kept = elided.chopped(1);
  qsizetype cut = -1;
  for (const QChar boundary : {QChar(' '), QChar('/'), QChar('\\')}) cut = std::max(cut, kept.lastIndexOf(boundary));
  if (cut < 0) return elided;
  return kept.left(cut + 1) + QChar(0x2026);
}

QSize EllipsisLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_text_) + m.left() + m.right() + 1,
          fontMetrics().height() + m.top() + m.bottom()};
}

QSize EllipsisLabel::minimumSizeHint() const {
  const int min_width = box_ == EllipsisBox::MaxWidth ? 0 : kMinFlexWidth;
  return {min_width, sizeHint().height()};
}

void EllipsisLabel::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), static_cast<int>(alignment() | Qt::TextSingleLine), shown_text());
}

EllipsisLabel* ellipsis_text_flex(const QString& text, QWidget* parent) {
  auto* label = new EllipsisLabel(EllipsisBox::Flex, parent);
  label->set_full_text(text);
  return label;
}

EllipsisLabel* ellipsis_text_full_width(const QString& text, QWidget* parent) {
  auto* label = new EllipsisLabel(EllipsisBox::FullWidth, parent);
  label->set_full_text(text);
  return label;
}

EllipsisLabel* ellipsis_text_max_width(const QString& text, int max_width_px, QWidget* parent) {
  auto* label = new EllipsisLabel(EllipsisBox::MaxWidth, parent);
  label->set_max_width_px(max_width_px);
  label->set_full_text(text);
  return label;
}

}  // namespace ardvex::desktop
