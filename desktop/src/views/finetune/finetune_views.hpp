// The five views of the fine-tuning page, one per wizard step. Each is
// built once and brought in line with the state by render(); rows that
// follow a list are rebuilt only when the list changed.
#pragma once

#include <QString>
#include <QWidget>

#include "app/desktop.hpp"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ardvex::desktop {

class UpdateFrame;
class FinetuneErrorBanner;
class FlowLayout;

class FinetuneView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void render(const Desktop& desktop) = 0;
};

// The hub: header, call to action, three step cards, tuned models.
FinetuneView* build_finetune_hub(UpdateFrame& frame);
// The recipe picker, by capability, with the capabilities on the way.
FinetuneView* build_finetune_picker(UpdateFrame& frame);
// The job page of the chosen recipe (the picker while none is found).
FinetuneView* build_finetune_job_page(UpdateFrame& frame);
// The followed job's progress, or its failure.
FinetuneView* build_finetune_training(UpdateFrame& frame);
// The finished job with its download to this device.
FinetuneView* build_finetune_result(UpdateFrame& frame);

// The page frame every view sits in: a scrolling column with the wizard's
// padding and gap. Returns the column.
QVBoxLayout* finetune_view_column(QWidget* view);

// The head of the picker and the job page: the back control (ft-back) going
// to `back_to`, the title, and the error banner under them.
struct FinetuneViewHead {
  QPushButton* back;
  QLabel* title;
  FinetuneErrorBanner* banner;
};
FinetuneViewHead add_finetune_view_head(UpdateFrame& frame, QVBoxLayout* column, FinetuneStep back_to);

}  // namespace ardvex::desktop
