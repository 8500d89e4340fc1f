#include "ui/widgets/fit_scroll_area.hpp"

#include <QEvent>
#include <algorithm>

namespace ardvex::desktop {

FitScrollArea::FitScrollArea(QWidget* content, int least_height, QWidget* parent)
    : QScrollArea(parent), least_height_(least_height) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  setWidget(content);
  viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  // A notice that comes or goes changes the height asked for.
  content->installEventFilter(this);
}

int FitScrollArea::content_height() const {
  const QWidget* content = widget();
  if (!content || content->isHidden()) return 0;
  const int width = viewport()->width();
  if (content->hasHeightForWidth() && width > 0) return content->heightForWidth(width);
  return content->sizeHint().height();
}

QSize FitScrollArea::sizeHint() const {
  const QWidget* content = widget();
  return {content ? content->sizeHint().width() : 0, content_height()};
}

QSize FitScrollArea::minimumSizeHint() const {
  return {0, std::min(content_height(), least_height_)};
}

bool FitScrollArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace ardvex::desktop
