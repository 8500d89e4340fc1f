#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QStyle>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/finetune_ops/finetune_jobs.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/page_header.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "views/finetune/finetune_parts.hpp"
#include "views/finetune/finetune_views.hpp"

namespace ardvex::desktop {
namespace {

struct StepCardSpec {
  QString title;
  QString desc;
  int number = 1;
  FinetuneStep target_step = FinetuneStep::PickRecipe;
  bool reached = false;
  bool current = false;
  bool clickable = false;
};

// One stage of a fine-tuning: a numbered badge, title and description;
// dimmed until reached, outlined while current, a way there when clickable.
class StepCard : public CardSurface {
 public:
  explicit StepCard(UpdateFrame& frame) : frame_(frame), badge_(new QLabel), title_(finetune_label("ft-text-strong")),
                                          desc_(finetune_label("ft-small")) {
    badge_->setProperty("ui", QStringLiteral("ft-step-badge"));
    badge_->setFixedSize(28, 28);
    badge_->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kRemPx * 5 / 4, kRemPx * 5 / 4, kRemPx * 5 / 4, kRemPx * 5 / 4);
    column->setSpacing(kRemPx / 2);
    column->addWidget(badge_);
    column->addWidget(title_);
    column->addWidget(desc_);
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    for (QWidget* child : {static_cast<QWidget*>(badge_), static_cast<QWidget*>(title_), static_cast<QWidget*>(desc_)})
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void set(const StepCardSpec& spec) {
    spec_ = spec;
    badge_->setText(QString::number(spec.number));
    title_->setText(spec.title);
    set_style_property(title_, "ui", spec.reached ? QStringLiteral("ft-text-strong") : QStringLiteral("ft-muted-strong"));
    desc_->setText(spec.desc);
    set_style_property(this, "ft", spec.current ? QStringLiteral("current") : QString());
    setObjectName(spec.clickable ? QStringLiteral("ft-step-%1").arg(spec.number) : QString());
    setCursor(spec.clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    set_hover_look(this, spec.clickable ? HoverLook::BorderAccentDeep : HoverLook::None);
    // The card's shadow is painted beside it, so the dimming effect is
    // the card's only graphics effect.
    if (!spec.reached && !graphicsEffect()) {
      auto* dim = new QGraphicsOpacityEffect(this);
      dim->setOpacity(0.5);
      setGraphicsEffect(dim);
    } else if (spec.reached && graphicsEffect()) {
      setGraphicsEffect(nullptr);
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (spec_.clickable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      const FinetuneStep step = spec_.target_step;
      frame_.update([step](Frame& f) {
        if (step == FinetuneStep::PickRecipe) {
          open_recipe_picker(f);
        } else {
          set_finetune_step(f, step);
        }
      });
    }
  }

 private:
  UpdateFrame& frame_;
  StepCardSpec spec_;
  QLabel* badge_;
  QLabel* title_;
  QLabel* desc_;
};

class HubView : public FinetuneView {
 public:
  explicit HubView(UpdateFrame& frame) : frame_(frame) {
    setObjectName(QStringLiteral("ft-view-hub"));
    QVBoxLayout* column = finetune_view_column(this);
    header_ = new PageHeaderBlock;
    column->addWidget(header_);

    auto* cta = new CardSurface;
    cta->setProperty("ft", QStringLiteral("cta"));
    auto* cta_row = new QHBoxLayout(cta);
    cta_row->setContentsMargins(kRemPx * 3 / 2, kRemPx * 3 / 2, kRemPx * 3 / 2, kRemPx * 3 / 2);
    cta_row->setSpacing(kRemPx);
    auto* cta_text = new QVBoxLayout;
    cta_text->setSpacing(kRemPx / 4);
    cta_title_ = finetune_label("ft-title");
    cta_desc_ = finetune_label("ft-muted");
    cta_text->addWidget(cta_title_);
    cta_text->addWidget(cta_desc_);
    cta_row->addLayout(cta_text, 1);
    start_ = finetune_primary_button(frame, QStringLiteral("ft-start"), open_recipe_picker);
    cta_row->addWidget(start_, 0, Qt::AlignVCenter);
    column->addWidget(cta);
    cta_ = cta;
    sign_in_ = new FinetuneSignInCard(frame);
    column->addWidget(sign_in_);

    auto* steps = new QHBoxLayout;
    steps->setSpacing(kRemPx);
    for (StepCard*& card : steps_) {
      card = new StepCard(frame);
      steps->addWidget(card, 1);
    }
    column->addLayout(steps);

    banner_ = new FinetuneErrorBanner(frame);
    column->addWidget(banner_);

    models_heading_ = finetune_label("ft-heading");
    column->addWidget(models_heading_);
    models_ = new QVBoxLayout;
    models_->setSpacing(kRemPx * 3 / 4);
    column->addLayout(models_);
    column->addStretch(1);
  }

  void render(const Desktop& desktop) override {
    const FinetuneState& ft = desktop.finetune;
    header_->set(tr_key("finetune.title"), tr_key("finetune.subtitle"));
    // Signed out, the sign-in takes the call to action's place.
    cta_->setVisible(!sign_in_->render(desktop));
    cta_title_->setText(tr_key("finetune.cta_title"));
    cta_desc_->setText(tr_key("finetune.cta_desc"));
    set_button_text(start_, tr_key("finetune.new_button"));

    const bool downloading = ft.ft_downloading_id.has_value();
    const bool running = ft.ft_job && (ft.ft_job->status == "queued" || ft.ft_job->status == "training");
    const bool reached_result = downloading || (ft.ft_job && ft.ft_job->status == "done");
    steps_[0]->set({tr_key("finetune.step1_title"), tr_key("finetune.step1_desc"), 1, FinetuneStep::PickRecipe, true,
                    !running && !reached_result, true});
    steps_[1]->set({tr_key("finetune.step2_title"), tr_key("finetune.step2_desc"), 2, FinetuneStep::Training,
                    running || reached_result, running, running || reached_result});
    steps_[2]->set({tr_key("finetune.step3_title"), tr_key("finetune.step3_desc"), 3, FinetuneStep::Done,
                    reached_result, reached_result, reached_result});
    banner_->render(ft.ft_error);
    models_heading_->setText(tr_key("finetune.your_models"));
    render_models(desktop);
  }

 private:
  // The rows change with the list, the pending delete and the language.
  void render_models(const Desktop& desktop) {
    const auto& models = desktop.library.custom_models;
    QString signature = tr_key("finetune.delete") + QString::fromStdString(
                                                        desktop.finetune.ft_delete_confirm_id.value_or("\x01"));
    for (const OwnModelView& m : models)
      signature += QString::fromStdString(m.id + '\x1f' + m.name + '\x1f' + m.base + '\x1f' + m.path +
                                          (m.installed ? "1" : "0"));
    if (signature == models_signature_ && models_->count() > 0) return;
    models_signature_ = signature;
    clear_layout(models_);
    if (models.empty()) {
      models_->addWidget(empty_card());
      return;
    }
    for (const OwnModelView& model : models) models_->addWidget(model_row(model, desktop.finetune.ft_delete_confirm_id));
  }

  QWidget* empty_card() {
    auto* card = new CardSurface;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(2 * kRemPx, kRemPx * 3 / 2, 2 * kRemPx, kRemPx * 3 / 2);
    column->setSpacing(kRemPx * 3 / 4);
    auto* circle = new QLabel;
    circle->setProperty("ui", QStringLiteral("ft-empty-circle"));
    circle->setFixedSize(56, 56);
    circle->setAlignment(Qt::AlignCenter);
    circle->setPixmap(icon_pixmap(IconRef{"bot"}, to_qcolor(role::accent_deep.pick()), 26));
    column->addWidget(circle, 0, Qt::AlignHCenter);
    QLabel* text = finetune_label("ft-muted");
    text->setText(tr_key("finetune.no_models"));
    text->setAlignment(Qt::AlignCenter);
    // Stretches on both sides centre it; without an alignment flag the
    // wrapped text gets the height it needs.
    text->setMaximumWidth(420);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(text, 3);
    centre->addStretch(1);
    column->addLayout(centre);
    return card;
  }

  QWidget* model_row(const OwnModelView& model, const std::optional<std::string>& confirming) {
    auto* card = new CardSurface;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
    row->setSpacing(kRemPx * 3 / 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kRemPx / 4);
    QLabel* name = finetune_label("ft-text-strong");
    name->setText(QString::fromStdString(model.name));
    texts->addWidget(name);
    if (!model.base.empty()) {
      QLabel* meta = finetune_label("ft-small");
      meta->setText(tr_key("finetune.model_meta", {{"base", model.base}}));
      texts->addWidget(meta);
    }
    row->addLayout(texts, 1);
    const QString id = QString::fromStdString(model.id);
    if (confirming == model.id) {
      QLabel* ask = finetune_label("ft-muted");
      ask->setText(tr_key("finetune.delete_confirm"));
      row->addWidget(ask);
      QPushButton* yes = finetune_secondary_button(frame_, QStringLiteral("ft-del-yes-") + id,
                                                   [id = model.id](Frame& f) { spawn_delete_custom_model(f, id); });
      set_button_text(yes, tr_key("finetune.delete"));
      QPushButton* no = finetune_secondary_button(frame_, QStringLiteral("ft-del-no-") + id, dismiss_delete_custom_model);
      set_button_text(no, tr_key("finetune.cancel"));
      row->addWidget(yes);
      row->addWidget(no);
      return card;
    }
    if (model.installed) {
      QPushButton* run = finetune_primary_button(frame_, QStringLiteral("ft-run-") + id,
                                                 [path = model.path, category = model.category](Frame& f) {
                                                   use_tuned_model(f, path, category);
                                                 });
      run->setProperty("ft", QStringLiteral("small"));
      set_button_text(run, tr_key("finetune.run"));
      row->addWidget(run);
    }
    QPushButton* remove = finetune_secondary_button(frame_, QStringLiteral("ft-del-") + id,
                                                    [id = model.id](Frame& f) { ask_delete_custom_model(f, id); });
    set_button_text(remove, tr_key("finetune.delete"));
    row->addWidget(remove);
    return card;
  }

  UpdateFrame& frame_;
  PageHeaderBlock* header_;
  QLabel* cta_title_;
  QLabel* cta_desc_;
  QPushButton* start_;
  QWidget* cta_;
  FinetuneSignInCard* sign_in_;
  std::array<StepCard*, 3> steps_{};
  FinetuneErrorBanner* banner_;
  QLabel* models_heading_;
  QVBoxLayout* models_;
  QString models_signature_;
};

}  // namespace

QVBoxLayout* finetune_view_column(QWidget* view) {
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setProperty("ui", QStringLiteral("page-body"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(2 * kRemPx, kRemPx * 7 / 4, 2 * kRemPx, kRemPx * 7 / 4);
  column->setSpacing(kRemPx * 5 / 4);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  return column;
}

FinetuneViewHead add_finetune_view_head(UpdateFrame& frame, QVBoxLayout* column, FinetuneStep back_to) {
  auto* header = new QHBoxLayout;
  header->setSpacing(kRemPx * 3 / 4);
  FinetuneViewHead head;
  head.back = finetune_link(frame, QStringLiteral("ft-back"), "ft-link",
                            [back_to](Frame& f) { set_finetune_step(f, back_to); });
  head.title = finetune_label("ft-title");
  header->addWidget(head.back);
  header->addWidget(head.title, 1);
  column->addLayout(header);
  head.banner = new FinetuneErrorBanner(frame);
  column->addWidget(head.banner);
  return head;
}

FinetuneView* build_finetune_hub(UpdateFrame& frame) {
  return new HubView(frame);
}

}  // namespace ardvex::desktop
