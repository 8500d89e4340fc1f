#include "ui/widgets/lazy_rows.hpp"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace ardvex::desktop {

namespace {

// Rows are built this far above and below the view (at least a screenful),
// and dropped at twice the distance, so scrolling back and forth a little
// rebuilds nothing.
constexpr int kMinMarginPx = 600;
constexpr int kStickSlackPx = 8;  // "at the end" allows a few pixels
// Bounds the rows a view is filled with at once, should every row measure
// far shorter than its guess.
constexpr int kMaxRowsFilledAtOnce = 64;

}  // namespace

LazyRows::LazyRows(Rows rows, QScrollArea* scroll, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), scroll_(scroll), bar_(scroll->verticalScrollBar()) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(0);
  // Connected after the scroll area's own slot, so the content has moved
  // when these run.
  connect(bar_, &QScrollBar::valueChanged, this, &LazyRows::on_scrolled);
  connect(bar_, &QScrollBar::rangeChanged, this, [this](int, int max) { on_range(max); });
  scroll_->viewport()->installEventFilter(this);
  // A zero timer runs once the events already queued (a key's repeats among
  // them) have been answered.
  build_turn_.setSingleShot(true);
  build_turn_.setInterval(0);
  connect(&build_turn_, &QTimer::timeout, this, &LazyRows::build_next);
}

void LazyRows::set_spacing(int px) {
  spacing_ = px;
  place_rows();
}

QWidget* LazyRows::built_row(std::size_t index) const {
  const auto it = built_.find(index);
  return it == built_.end() ? nullptr : it->second;
}

void LazyRows::set_rows(std::size_t count, std::size_t first_changed) {
  first_changed = std::min({first_changed, heights_.size(), count});
  for (auto it = built_.lower_bound(count); it != built_.end();) drop(it++);
  heights_.resize(count, 0);
  estimate_from(first_changed);
  for (const auto& [index, row] : built_) rows_.fill(row, index);
  measure_built();
  place_rows();
  fill_view();
  update_window();
}

void LazyRows::follow_end() {
  follow_end_ = true;
  held_place_.reset();
  settle_range();
  moving_ = true;
  bar_->setValue(bar_->maximum());
  moving_ = false;
}

bool LazyRows::event(QEvent* event) {
  // A built row's size hint changed (its text wrapped anew, a block opened).
  if (event->type() == QEvent::LayoutRequest && !updating_ && measure_built()) {
    place_rows();
    update_window();
  }
  return QWidget::event(event);
}

void LazyRows::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() == laid_width_) return;
  laid_width_ = width();
  // Heights taken at another width no longer hold.
  estimate_from(0);
  place_rows();
  measure_built();
  place_rows();
  fill_view();
  update_window();
}

bool LazyRows::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) update_window();
  return QWidget::eventFilter(watched, event);
}

int LazyRows::view_top() const {
  // Until the column is placed inside the scroll area, the view is its top.
  if (!scroll_->viewport()->isAncestorOf(this)) return 0;
  return mapFrom(scroll_->viewport(), QPoint(0, 0)).y();
}

std::size_t LazyRows::row_at(int y) const {
  if (tops_.empty()) return 0;
  const auto after = std::upper_bound(tops_.begin(), tops_.end(), y);
  return after == tops_.begin() ? 0 : static_cast<std::size_t>(after - tops_.begin() - 1);
}

int LazyRows::measure(QWidget* row) const {
  if (QLayout* layout = row->layout()) layout->activate();
  const int h = row->hasHeightForWidth() ? row->heightForWidth(width()) : row->sizeHint().height();
  return std::max(h, 1);
}

void LazyRows::estimate_from(std::size_t first) {
  for (std::size_t i = first; i < heights_.size(); ++i) heights_[i] = std::max(rows_.estimate(i, width()), 1);
}

bool LazyRows::measure_built() {
  bool changed = false;
  for (const auto& [index, row] : built_) {
    const int h = measure(row);
    if (h == heights_[index]) continue;
    heights_[index] = h;
    changed = true;
  }
  return changed;
}

void LazyRows::place_rows() {
  const int total_before = tops_.empty() ? 0 : tops_.back() + heights_[tops_.size() - 1];
  // Where the view stands, by the row at its top, before the rows move.
  const int top = view_top();
  if (!follow_end_ && !held_place_ && !tops_.empty() && tops_.size() == heights_.size() && top > 0 &&
      top < total_before) {
    const std::size_t at = row_at(top);
    held_place_ = Place{at, top - tops_[at]};
  }
  tops_.resize(heights_.size());
  int y = 0;
  for (std::size_t i = 0; i < heights_.size(); ++i) {
    tops_[i] = y;
    y += heights_[i] + spacing_;
  }
  const int total = heights_.empty() ? 0 : y - spacing_;
  for (const auto& [index, row] : built_) {
    const QRect place(0, tops_[index], width(), heights_[index]);
    if (row->geometry() != place) row->setGeometry(place);
  }
  if (height() != total) {
    setFixedHeight(total);
    settle_range();
  }
  keep_place();
}

// The scroll area takes the column's new height from a posted layout
// request; taken now, the view stands where it belongs (at the end, or on
// the row it showed) before anything is painted.
void LazyRows::settle_range() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void LazyRows::keep_place() {
  if (!held_place_) return;
  const Place place = *held_place_;
  held_place_.reset();
  if (follow_end_ || place.index >= tops_.size()) return;
  if (!scroll_->widget() || !scroll_->widget()->isAncestorOf(this)) return;
  const int target = mapTo(scroll_->widget(), QPoint(0, 0)).y() + tops_[place.index] + place.offset;
  if (bar_->value() == target) return;
  moving_ = true;
  bar_->setValue(target);
  moving_ = false;
}

void LazyRows::on_scrolled(int value) {
  if (!moving_) held_place_.reset();
  follow_end_ = value >= bar_->maximum() - kStickSlackPx;
  update_window();
}

void LazyRows::on_range(int max) {
  if (follow_end_) {
    moving_ = true;
    bar_->setValue(max);
    moving_ = false;
  } else {
    keep_place();
  }
  update_window();
}

void LazyRows::update_window() {
  if (updating_) return;
  drop_far_rows();
  if (heights_.empty()) {
    while (!built_.empty()) drop(built_.begin());
    return;
  }
  if (!build_turn_.isActive() && next_to_build()) build_turn_.start();
}

void LazyRows::drop_far_rows() {
  const int view_height = scroll_->viewport()->height();
  const int margin = std::max(view_height, kMinMarginPx);
  const int top = view_top();
  const int keep_from = top - 2 * margin;
  const int keep_to = top + view_height + 2 * margin;
  for (auto it = built_.begin(); it != built_.end();) {
    const int row_top = tops_[it->first];
    if (row_top + heights_[it->first] < keep_from || row_top > keep_to)
      drop(it++);
    else
      ++it;
  }
}

std::optional<std::size_t> LazyRows::next_in_view() const {
  if (heights_.empty()) return std::nullopt;
  const int top = view_top();
  const std::size_t last = row_at(top + scroll_->viewport()->height());
  for (std::size_t i = row_at(top); i <= last; ++i)
    if (!built_.contains(i)) return i;
  return std::nullopt;
}

// The rows in view from the top, then those of the margins above and below,
// nearest to the view first.
std::optional<std::size_t> LazyRows::next_to_build() const {
  if (heights_.empty()) return std::nullopt;
  if (const auto in_view = next_in_view()) return in_view;
  const int view_height = scroll_->viewport()->height();
  const int margin = std::max(view_height, kMinMarginPx);
  const int top = view_top();
  const int bottom = top + view_height;
  const std::size_t highest = row_at(top - margin);
  const std::size_t lowest = row_at(bottom + margin);
  std::size_t up = row_at(top);
  std::size_t down = row_at(bottom);
  while (up > highest || down < lowest) {
    const int gap_above = up > highest ? top - (tops_[up - 1] + heights_[up - 1]) : INT_MAX;
    const int gap_below = down < lowest ? tops_[down + 1] - bottom : INT_MAX;
    const std::size_t next = gap_above <= gap_below ? --up : ++down;
    if (!built_.contains(next)) return next;
  }
  return std::nullopt;
}

void LazyRows::build_next() {
  const std::optional<std::size_t> next = next_to_build();
  if (!next) return;
  build_and_place(*next);
  update_window();
}

// Builds row `index` and moves the rows its measured height displaces.
void LazyRows::build_and_place(std::size_t index) {
  updating_ = true;
  build(index);
  const bool resized = measure_built();
  updating_ = false;
  if (resized) place_rows();
}

// Builds what the view shows now, so that a list opened or resized is
// painted whole the first time.
void LazyRows::fill_view() {
  if (updating_) return;
  for (int built = 0; built < kMaxRowsFilledAtOnce; ++built) {
    const std::optional<std::size_t> next = next_in_view();
    if (!next) return;
    build_and_place(*next);
  }
}

void LazyRows::build(std::size_t index) {
  QWidget* row = rows_.make(index);
  row->setParent(this);
  row->setGeometry(0, tops_[index], width(), heights_[index]);
  // Shown (and so styled) before it is filled: a text laid out before the
  // style sheet's font reached it keeps the default font in its code blocks.
  row->show();
  rows_.fill(row, index);
  built_.emplace(index, row);
}

void LazyRows::drop(std::map<std::size_t, QWidget*>::iterator it) {
  // Keys typed into a row that goes keep moving the list, rather than
  // reaching the next control Qt would hand the focus to.
  if (const QWidget* focus = QApplication::focusWidget(); focus && it->second->isAncestorOf(focus))
    scroll_->setFocus(Qt::OtherFocusReason);
  // Later, since the row may be the sender of what led here.
  it->second->hide();
  it->second->deleteLater();
  built_.erase(it);
}

}  // namespace ardvex::desktop
