// The engine page: whether the local engine runs, what it has loaded, how
// many capabilities are ready and on which port it serves; its start and
// stop buttons; the GPU backend offer; and the sphere that flows while the
// engine runs. A pure view of `Desktop`: every click goes to an operation.
#pragma once

#include "views/page_view.hpp"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ardvex::desktop {

class UpdateFrame;
class PageHeaderBlock;
class StatusDotRowWidget;
class CudaCard;
class EngineSphere;
class FlowDots;
class FrameTicker;
class PillBadge;
class StatCard;

class EnginePage : public PageView {
  Q_OBJECT
 public:
  explicit EnginePage(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

  EngineSphere* sphere() const { return sphere_; }
  FlowDots* flow_dots() const { return dots_; }

 private:
  UpdateFrame& frame_;
  PageHeaderBlock* header_;
  QPushButton* start_;
  QPushButton* stop_;
  StatusDotRowWidget* start_error_;
  StatusDotRowWidget* port_taken_;
  QPushButton* port_setting_;
  // The status reads of `ardvex` did not answer in time; asks again.
  StatusDotRowWidget* status_timeout_;
  QPushButton* status_retry_;
  CudaCard* cuda_card_;
  FrameTicker* ticker_;  // the sphere's and the dots' frames, in one pass
  EngineSphere* sphere_;
  QStackedWidget* flow_area_;
  FlowDots* dots_;
  QLabel* idle_hint_;
  QLabel* flow_caption_;
  PillBadge* on_device_;
  QLabel* privacy_note_;
  StatCard* loaded_card_;
  StatCard* abilities_card_;
  StatCard* port_card_;
};

}  // namespace ardvex::desktop
