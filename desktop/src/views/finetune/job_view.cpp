#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/finetune_ops/finetune_jobs.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "views/finetune/finetune_parts.hpp"
#include "views/finetune/finetune_views.hpp"

namespace ardvex::desktop {
namespace {

// Three rows of the term-table form, shown under the sample link.
constexpr std::array<std::pair<const char*, const char*>, 3> kPreviewTerms = {{
    {"负载均衡", "load balancing"},
    {"回滚", "rollback"},
    {"吞吐量", "throughput"},
}};

// The drop zone: a click anywhere picks a data file.
class DropZone : public QFrame {
 public:
  explicit DropZone(UpdateFrame& frame) : frame_(frame), title_(finetune_label("ft-text")), hint_(finetune_label("ft-small")) {
    setObjectName(QStringLiteral("ft-dropzone"));
    setProperty("ui", QStringLiteral("ft-dropzone"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    set_hover_look(this, HoverLook::BorderAccentDeep);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kRemPx, 2 * kRemPx, kRemPx, 2 * kRemPx);
    column->setSpacing(kRemPx / 2);
    badge_ = new QLabel;
    badge_->setProperty("ui", QStringLiteral("ft-badge-circle"));
    badge_->setFixedSize(40, 40);
    badge_->setAlignment(Qt::AlignCenter);
    column->addWidget(badge_, 0, Qt::AlignHCenter);
    title_->setStyleSheet(QStringLiteral("font-weight: 500;"));
    title_->setAlignment(Qt::AlignCenter);
    hint_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    column->addWidget(hint_);
    for (QLabel* label : {badge_, title_, hint_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void render() {
    title_->setText(tr_key("finetune.dropzone"));
    hint_->setText(tr_key("finetune.dropzone_fmt"));
    badge_->setPixmap(icon_pixmap(IconRef{"file"}, to_qcolor(role::accent_deep.pick()), 20));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
      frame_.update(pick_finetune_data_files);
  }

 private:
  UpdateFrame& frame_;
  QLabel* badge_;
  QLabel* title_;
  QLabel* hint_;
};

QFrame* styled_frame(const char* ui) {
  auto* frame = new QFrame;
  frame->setProperty("ui", QString::fromLatin1(ui));
  frame->setAttribute(Qt::WA_StyledBackground);
  return frame;
}

CardSurface* plain_card(QVBoxLayout*& column, int gap_eighths) {
  auto* card = new CardSurface;
  column = new QVBoxLayout(card);
  const int pad = kRemPx * 5 / 4;
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(kRemPx * gap_eighths / 8);
  return card;
}

class JobView : public FinetuneView {
 public:
  explicit JobView(UpdateFrame& frame) : frame_(frame) {
    setObjectName(QStringLiteral("ft-view-job"));
    QVBoxLayout* column = finetune_view_column(this);
    const FinetuneViewHead head = add_finetune_view_head(frame, column, FinetuneStep::PickRecipe);
    back_ = head.back;
    title_ = head.title;
    banner_ = head.banner;

    QVBoxLayout* recipe = nullptr;
    column->addWidget(plain_card(recipe, 4));
    about_ = finetune_label("ft-text-strong");
    input_hint_ = finetune_label("ft-text");
    meta_ = finetune_label("ft-small");
    caveat_ = finetune_label("ft-caveat");
    for (QLabel* label : {about_, input_hint_, meta_, caveat_}) recipe->addWidget(label);

    QVBoxLayout* data_column = nullptr;
    column->addWidget(plain_card(data_column, 6));
    your_data_ = finetune_label("ft-text-strong");
    data_column->addWidget(your_data_);
    files_ = new QVBoxLayout;
    files_->setSpacing(kRemPx / 2);
    data_column->addLayout(files_);
    add_more_ = finetune_link(frame, QStringLiteral("ft-add-more"), "ft-add", pick_finetune_data_files);
    data_column->addWidget(add_more_, 0, Qt::AlignLeft);
    dropzone_ = new DropZone(frame);
    data_column->addWidget(dropzone_);
    data_column->addLayout(sample_section(frame));

    actions_ = new QVBoxLayout;
    actions_->setSpacing(kRemPx / 2);
    column->addLayout(actions_);
    column->addStretch(1);
  }

  void render(const Desktop& desktop) override {
    const FinetuneState& ft = desktop.finetune;
    const FinetuneRecipeView* recipe = chosen_finetune_recipe(ft);
    if (!recipe) return;  // the page shows the picker then
    set_button_text(back_, QStringLiteral("‹ ") + tr_key("finetune.back_to_list"));
    title_->setText(QString::fromStdString(recipe->title));
    banner_->render(ft.ft_error);
    about_->setText(tr_key("finetune.about"));
    input_hint_->setText(QString::fromStdString(recipe->input_hint));
    QStringList meta;
    if (!recipe->eta_text.empty()) meta << QStringLiteral("⏱ ") + QString::fromStdString(recipe->eta_text);
    meta << QStringLiteral("⚡ ") + finetune_cost_text(recipe->estimated_mc);
    if (!recipe->data_hint.empty()) meta << QStringLiteral("📊 ") + QString::fromStdString(recipe->data_hint);
    meta_->setText(meta.join(QStringLiteral("   ")));
    caveat_->setVisible(!recipe->caveat.empty());
    caveat_->setText(QStringLiteral("⚠ ") + QString::fromStdString(recipe->caveat));

    your_data_->setText(tr_key("finetune.your_data"));
    render_files(ft);
    set_button_text(add_more_, tr_key("finetune.add_more"));
    add_more_->setVisible(!ft.ft_data_files.empty());
    dropzone_->setVisible(ft.ft_data_files.empty());
    dropzone_->render();
    sample_title_->setText(tr_key("finetune.sample_title"));
    set_button_text(sample_link_, tr_key("finetune.sample_download"));
    attribution_->setText(tr_key("finetune.sample_attribution"));
    render_actions(ft);
  }

 private:
  QVBoxLayout* sample_section(UpdateFrame& frame) {
    auto* section = new QVBoxLayout;
    section->setSpacing(kRemPx / 2);
    section->setContentsMargins(0, kRemPx / 4, 0, 0);
    auto* head = new QHBoxLayout;
    head->setSpacing(kRemPx * 3 / 4);
    sample_title_ = finetune_label("ft-small-strong");
    sample_link_ = finetune_link(frame, QStringLiteral("ft-sample-download"), "ft-small-link", save_sample_dataset);
    head->addWidget(sample_title_, 1);
    head->addWidget(sample_link_);
    section->addLayout(head);
    for (const auto& [chinese, english] : kPreviewTerms) {
      auto* row = new QHBoxLayout;
      row->setSpacing(kRemPx / 2);
      QLabel* term = finetune_label("ft-preview-term");
      term->setText(QString::fromUtf8(chinese));
      term->setFixedWidth(110);
      QLabel* mark = finetune_label("ft-preview-term");
      mark->setText(QStringLiteral("⇥"));
      QLabel* rendering = finetune_label("ft-preview-term");
      rendering->setText(QString::fromUtf8(english));
      row->addWidget(term);
      row->addWidget(mark);
      row->addWidget(rendering, 1);
      section->addLayout(row);
    }
    attribution_ = finetune_label("ft-small");
    section->addWidget(attribution_);
    return section;
  }

  void render_files(const FinetuneState& ft) {
    QString signature;
    for (const FinetuneDataFile& file : ft.ft_data_files) signature += QString::fromStdString(file.path) + '\x1f';
    if (signature == files_signature_ && files_->count() == static_cast<int>(ft.ft_data_files.size())) return;
    files_signature_ = signature;
    clear_layout(files_);
    for (std::size_t i = 0; i < ft.ft_data_files.size(); ++i) {
      QFrame* row = styled_frame("ft-file-row");
      auto* layout = new QHBoxLayout(row);
      const int pad = kRemPx * 3 / 4;
      layout->setContentsMargins(pad, pad, pad, pad);
      layout->setSpacing(pad);
      QLabel* name = finetune_label("ft-text");
      name->setText(QStringLiteral("📄  ") + QString::fromStdString(ft.ft_data_files[i].display_name));
      layout->addWidget(name, 1);
      QPushButton* remove = finetune_link(frame_, QStringLiteral("ft-rm-file-%1").arg(i), "ft-link",
                                          [i](Frame& f) { remove_finetune_data_file(f, i); });
      set_hover_look(remove, HoverLook::TextWarning);
      set_button_text(remove, QStringLiteral("✕"));
      layout->addWidget(remove);
      files_->addWidget(row);
    }
  }

  void render_actions(const FinetuneState& ft) {
    // What the section shows, as a key, so it is rebuilt only on a change.
    QString state;
    if (ft.ft_validation) {
      const FinetuneValidationView& v = *ft.ft_validation;
      state = QStringLiteral("result:%1:%2:%3").arg(v.ok).arg(v.count).arg(finetune_displayed_charge(ft));
      for (const std::string& e : v.errors) state += QString::fromStdString("e" + e);
      for (const std::string& w : v.warnings) state += QString::fromStdString("w" + w);
    } else if (ft.ft_validating) {
      state = QStringLiteral("validating");
    } else if (ft.ft_submitting) {
      state = QStringLiteral("submitting");
    } else if (ft.ft_data_files.empty()) {
      state = QStringLiteral("no-data");
    } else {
      state = QStringLiteral("ready");
    }
    state += tr_key("finetune.start") + QString::number(light_theme());
    if (state == actions_state_) return;
    actions_state_ = state;
    clear_layout(actions_);
    const auto disabled = [&](const char* key) {
      QLabel* control = finetune_label("ft-disabled");
      control->setAttribute(Qt::WA_StyledBackground);
      control->setText(tr_key(key));
      actions_->addWidget(control, 0, Qt::AlignLeft);
    };
    if (ft.ft_validation) {
      actions_->addWidget(result_box(ft));
    } else if (ft.ft_validating) {
      disabled("finetune.validating");
    } else if (ft.ft_submitting) {
      disabled("finetune.submitting");
    } else if (ft.ft_data_files.empty()) {
      disabled("finetune.start");
      QLabel* hint = finetune_label("ft-small");
      hint->setText(tr_key("finetune.need_data_hint"));
      actions_->addWidget(hint);
    } else {
      QPushButton* start = finetune_primary_button(frame_, QStringLiteral("ft-validate"), validate_finetune_data);
      set_button_text(start, tr_key("finetune.start"));
      actions_->addWidget(start, 0, Qt::AlignLeft);
    }
  }

  QWidget* result_box(const FinetuneState& ft) {
    const FinetuneValidationView& v = *ft.ft_validation;
    QFrame* box = styled_frame("ft-result");
    box->setObjectName(QStringLiteral("ft-result"));
    box->setProperty("ok", v.ok ? QStringLiteral("true") : QStringLiteral("false"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
    column->setSpacing(kRemPx / 2);
    QLabel* head = finetune_label("ft-text-strong");
    head->setText(tr_key("finetune.validation_head", {{"count", std::to_string(v.count)}}));
    column->addWidget(head);
    for (const std::string& error : v.errors) {
      QLabel* line = finetune_label("ft-error-line");
      line->setText(QStringLiteral("✗  ") + QString::fromStdString(error));
      column->addWidget(line);
    }
    for (const std::string& warning : v.warnings) {
      QLabel* line = finetune_label("ft-small");
      line->setText(QStringLiteral("⚠  ") + QString::fromStdString(warning));
      column->addWidget(line);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(kRemPx * 3 / 4);
    if (v.ok) {
      QLabel* cost = finetune_label("ft-cost");
      cost->setObjectName(QStringLiteral("ft-cost"));
      cost->setText(finetune_cost_text(finetune_displayed_charge(ft)));
      column->addWidget(cost);
      QPushButton* confirm = finetune_primary_button(frame_, QStringLiteral("ft-confirm"), submit_finetune_job);
      set_button_text(confirm, tr_key("finetune.confirm_submit"));
      row->addWidget(confirm);
    } else {
      QLabel* fix = finetune_label("ft-muted");
      fix->setText(tr_key("finetune.fix_then_revalidate"));
      row->addWidget(fix);
    }
    QPushButton* again = finetune_link(frame_, QStringLiteral("ft-revalidate"), "ft-link", validate_finetune_data);
    set_button_text(again, tr_key("finetune.revalidate"));
    row->addWidget(again);
    row->addStretch(1);
    column->addLayout(row);
    return box;
  }

  UpdateFrame& frame_;
  QPushButton* back_;
  QLabel* title_;
  FinetuneErrorBanner* banner_;
  QLabel* about_;
  QLabel* input_hint_;
  QLabel* meta_;
  QLabel* caveat_;
  QLabel* your_data_;
  QVBoxLayout* files_;
  QString files_signature_;
  QPushButton* add_more_;
  DropZone* dropzone_;
  QLabel* sample_title_ = nullptr;
  QPushButton* sample_link_ = nullptr;
  QLabel* attribution_ = nullptr;
  QVBoxLayout* actions_;
  QString actions_state_;
};

}  // namespace

FinetuneView* build_finetune_job_page(UpdateFrame& frame) {
  return new JobView(frame);
}

}  // namespace ardvex::desktop
