// The models page: header with the Import button, the notices of failed
// removals, downloads and switches and the download warning, the switch
// between My models and Discover, and the chosen view.
#pragma once

#include "views/page_view.hpp"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ardvex::desktop {

class UpdateFrame;
class PageHeaderBlock;
class PillBadge;
class StatusDotRowWidget;
class DownloadWarningRow;
class DiscoverView;
class MyModelsView;

class ModelsPage : public PageView {
  Q_OBJECT
 public:
  explicit ModelsPage(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

 private:
  void render_notices(const Desktop& desktop);

  UpdateFrame& frame_;
  PageHeaderBlock* header_;
  QPushButton* import_;
  QLabel* import_label_;
  PillBadge* import_count_;
  StatusDotRowWidget* remove_error_;
  StatusDotRowWidget* download_error_;
  DownloadWarningRow* download_warning_;
  StatusDotRowWidget* switch_error_;
  QPushButton* view_mine_;
  QPushButton* view_discover_;
  QStackedWidget* views_;
  MyModelsView* mine_;
  DiscoverView* discover_;
};

}  // namespace ardvex::desktop
