// The Discover view of the models page: the filter bar (task chips, the
// search box that only narrows the shown cards, maturity, installed and
// runnable filters, the sort dropdown), the query's error line, the size
// group cards five a page, and the pager.
#pragma once

#include <QWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class KeyedRows;
class Pager;
class RowMenu;
class SegmentedControl;
class FlowLayout;

// The task names of the chips: first-seen order over the model list's
// tasks, then sorted by capability order (others last, as seen).
std::vector<std::string> discover_task_names(const Desktop& desktop);

class DiscoverView : public QWidget {
  Q_OBJECT
 public:
  explicit DiscoverView(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  void render_filter_bar(const Desktop& desktop);

  UpdateFrame& frame_;
  QWidget* chips_;
  FlowLayout* chip_flow_;
  std::vector<std::string> chip_tasks_;
  bool chip_english_ = false;
  QLineEdit* search_;
  SegmentedControl* maturity_;
  RowMenu* installed_;
  QPushButton* runnable_;
  RowMenu* sort_;
  QLabel* error_;
  KeyedRows* cards_;
  QLabel* empty_;
  Pager* pager_;
};

}  // namespace ardvex::desktop
