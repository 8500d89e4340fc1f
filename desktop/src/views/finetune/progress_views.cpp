#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/finetune_ops/finetune_jobs.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "views/finetune/finetune_parts.hpp"
#include "views/finetune/finetune_views.hpp"

namespace ardvex::desktop {
namespace {

// Adds `widget` centred: a label takes the full width and centres its
// text (a wrapped label given only its hint width would be clipped), a
// button keeps its own width.
void add_centred(QVBoxLayout* column, QWidget* widget) {
  if (qobject_cast<QLabel*>(widget)) {
    column->addWidget(widget);
  } else {
    column->addWidget(widget, 0, Qt::AlignHCenter);
  }
}

// The card both views centre their content in.
CardSurface* view_card(QVBoxLayout*& column) {
  auto* card = new CardSurface;
  column = new QVBoxLayout(card);
  column->setContentsMargins(2 * kRemPx, 2 * kRemPx, 2 * kRemPx, 2 * kRemPx);
  column->setSpacing(kRemPx);
  return card;
}

QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignCenter);
  return label;
}

const char* status_line_key(const FinetuneState& ft) {
  if (ft.ft_job && ft.ft_job->phase) {
    if (*ft.ft_job->phase == "uploading") return "finetune.phase.uploading";
    if (*ft.ft_job->phase == "converting") return "finetune.phase.converting";
    if (*ft.ft_job->phase == "training") return "finetune.phase.training";
  }
  if (ft.ft_job && ft.ft_job->status == "training") return "finetune.status.training";
  return "finetune.status.queued";
}

class TrainingView : public FinetuneView {
 public:
  explicit TrainingView(UpdateFrame& frame) {
    setObjectName(QStringLiteral("ft-view-training"));
    QVBoxLayout* column = finetune_view_column(this);
    heading_ = finetune_label("ft-title");
    column->addWidget(heading_);
    QVBoxLayout* card = nullptr;
    column->addWidget(view_card(card));
    failed_title_ = centred(finetune_label("ft-failed-title"));
    failed_text_ = centred(finetune_label("ft-muted"));
    back_hub_ = finetune_primary_button(frame, QStringLiteral("ft-back-hub"), reset_finetune);
    recipe_title_ = centred(finetune_label("ft-title"));
    status_ = centred(finetune_label("ft-status"));
    status_->setObjectName(QStringLiteral("ft-status-line"));
    hint_ = centred(finetune_label("ft-small"));
    cancel_ = finetune_secondary_button(frame, QStringLiteral("ft-cancel-job"), cancel_finetune_job);
    for (QWidget* w : std::initializer_list<QWidget*>{failed_title_, failed_text_, back_hub_, recipe_title_, status_,
                                                      hint_, cancel_})
      add_centred(card, w);
    column->addStretch(1);
  }

  void render(const Desktop& desktop) override {
    const FinetuneState& ft = desktop.finetune;
    heading_->setText(tr_key("finetune.step2_title"));
    const std::string status = ft.ft_job ? ft.ft_job->status : std::string();
    const bool failed = status == "failed" || status == "canceled";
    for (QWidget* w : std::initializer_list<QWidget*>{failed_title_, failed_text_, back_hub_}) w->setVisible(failed);
    for (QWidget* w : std::initializer_list<QWidget*>{recipe_title_, status_, hint_, cancel_}) w->setVisible(!failed);
    failed_title_->setText(tr_key("finetune.failed_title"));
    failed_text_->setText(QString::fromStdString(ft.ft_error.value_or("")));
    set_button_text(back_hub_, tr_key("finetune.back_home"));
    const FinetuneRecipeView* recipe = chosen_finetune_recipe(ft);
    recipe_title_->setText(recipe ? QString::fromStdString(recipe->title) : QString());
    status_->setText(ft.ft_cancelling ? tr_key("finetune.cancelling") : tr_key(status_line_key(ft)));
    hint_->setText(tr_key("finetune.progress_hint"));
    set_button_text(cancel_, tr_key("finetune.cancel"));
    cancel_->setEnabled(!ft.ft_cancelling);
  }

 private:
  QLabel* heading_;
  QLabel* failed_title_;
  QLabel* failed_text_;
  QPushButton* back_hub_;
  QLabel* recipe_title_;
  QLabel* status_;
  QLabel* hint_;
  QPushButton* cancel_;
};

class ResultView : public FinetuneView {
 public:
  explicit ResultView(UpdateFrame& frame) {
    setObjectName(QStringLiteral("ft-view-result"));
    QVBoxLayout* column = finetune_view_column(this);
    heading_ = finetune_label("ft-title");
    column->addWidget(heading_);
    QVBoxLayout* card = nullptr;
    column->addWidget(view_card(card));
    title_ = centred(finetune_label("ft-done-title"));
    desc_ = centred(finetune_label("ft-muted"));
    download_ = finetune_primary_button(frame, QStringLiteral("ft-download"), [](Frame& f) {
      const auto& job = f.state().finetune.ft_job;
      start_tuned_model_download(f, job ? job->id : std::string());
    });
    progress_ = centred(finetune_label("ft-text"));
    progress_->setObjectName(QStringLiteral("ft-download-progress"));
    cancel_ = finetune_secondary_button(frame, QStringLiteral("ft-cancel-dl"), cancel_tuned_model_download);
    banner_ = new FinetuneErrorBanner(frame);
    back_ = finetune_secondary_button(frame, QStringLiteral("ft-done-back"), reset_finetune);
    for (QWidget* w : std::initializer_list<QWidget*>{title_, desc_, download_, progress_, cancel_}) add_centred(card, w);
    card->addWidget(banner_);
    add_centred(card, back_);
    column->addStretch(1);
  }

  void render(const Desktop& desktop) override {
    const FinetuneState& ft = desktop.finetune;
    heading_->setText(tr_key("finetune.step3_title"));
    title_->setText(tr_key("finetune.done_title"));
    desc_->setText(tr_key("finetune.done_desc"));
    const bool downloading = ft.ft_downloading_id.has_value();
    download_->setVisible(!downloading);
    set_button_text(download_, tr_key("finetune.download_btn"));
    progress_->setVisible(downloading);
    progress_->setText(tr_key("finetune.downloading", {{"pct", std::to_string(ft.ft_download_pct.value_or(0))}}));
    cancel_->setVisible(downloading);
    set_button_text(cancel_, tr_key("finetune.cancel"));
    banner_->render(ft.ft_error);
    back_->setVisible(!downloading);
    set_button_text(back_, tr_key("finetune.back_home"));
  }

 private:
  QLabel* heading_;
  QLabel* title_;
  QLabel* desc_;
  QPushButton* download_;
  QLabel* progress_;
  QPushButton* cancel_;
  FinetuneErrorBanner* banner_;
  QPushButton* back_;
};

}  // namespace

FinetuneView* build_finetune_training(UpdateFrame& frame) {
  return new TrainingView(frame);
}

FinetuneView* build_finetune_result(UpdateFrame& frame) {
  return new ResultView(frame);
}

}  // namespace ardvex::desktop
