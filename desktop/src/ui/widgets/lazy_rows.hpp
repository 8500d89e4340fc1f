// A column of many rows inside a scroll area, of which only those near the
// visible part exist as widgets: a row is built as it comes near the view
// and deleted once it is far from it, so a list of thousands of rows costs
// what a screenful costs. A row never built counts with an estimated
// height, a built one with its measured height (kept after it is deleted).
// When rows above the view settle to their real heights, the rows in view
// keep their place on the screen; a list that stands at its end follows the
// end as it grows, until the user scrolls away from it.
// Rows that scrolling brings near are built one a turn of the event loop,
// those in view first, so held keys and painting are answered between two
// rows and a page the view moves past before its turn is never built. A
// new or resized list fills its view at once.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QScrollArea;
class QScrollBar;

namespace ardvex::desktop {

class LazyRows : public QWidget {
  Q_OBJECT
 public:
  struct Rows {
    // A new widget for row `index`; it gets its content from `fill`.
    std::function<QWidget*(std::size_t index)> make;
    // Renders row `index` from the current state into its widget.
    std::function<void(QWidget* row, std::size_t index)> fill;
    // The height row `index` is likely to take at `width` before it is built.
    std::function<int(std::size_t index, int width)> estimate;
  };
  // `scroll` is the scroll area whose content holds this column.
  LazyRows(Rows rows, QScrollArea* scroll, QWidget* parent = nullptr);

  // `count` rows, of which those from `first_changed` on may differ from
  // what was shown before (their heights are estimated again). Every built
  // row is filled again.
  void set_rows(std::size_t count, std::size_t first_changed);
  std::size_t count() const { return heights_.size(); }
  // The widget of row `index` while it is built, else null.
  QWidget* built_row(std::size_t index) const;
  void set_spacing(int px);
  // Scrolls to the end and stays there as the list grows.
  void follow_end();
  // Whether rows near the view are still waiting to be built.
  bool building() const { return next_to_build().has_value(); }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Place {
    std::size_t index;
    int offset;  // of the view's top below the row's top
  };
  int view_top() const;
  std::size_t row_at(int y) const;
  int measure(QWidget* row) const;
  void estimate_from(std::size_t first);
  bool measure_built();
  void place_rows();
  void settle_range();
  void update_window();
  void drop_far_rows();
  std::optional<std::size_t> next_to_build() const;
  std::optional<std::size_t> next_in_view() const;
  void build_next();
  void fill_view();
  void build_and_place(std::size_t index);
  void build(std::size_t index);
  void drop(std::map<std::size_t, QWidget*>::iterator it);
  void keep_place();
  void on_scrolled(int value);
  void on_range(int max);

  Rows rows_;
  QScrollArea* scroll_;
  QScrollBar* bar_;
  int spacing_ = 0;
  int laid_width_ = 0;  // the width the heights were taken at
  std::vector<int> heights_;
  std::vector<int> tops_;
  std::map<std::size_t, QWidget*> built_;
  QTimer build_turn_;  // builds the next row once the queued events are answered
  std::optional<Place> held_place_;  // where the view stood before heights changed
  bool follow_end_ = true;
  bool moving_ = false;  // the scroll position is being set from here
  bool updating_ = false;
};

}  // namespace ardvex::desktop
