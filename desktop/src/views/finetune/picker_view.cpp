#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/finetune_ops/finetune_steps.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "views/finetune/finetune_parts.hpp"
#include "views/finetune/finetune_views.hpp"

namespace ardvex::desktop {
namespace {

constexpr int kRecipeCardWidthPx = 300;

// A recipe to choose: the whole card is the click target.
class RecipeCard : public CardSurface {
 public:
  RecipeCard(UpdateFrame& frame, const FinetuneRecipeView& recipe) : frame_(frame), id_(recipe.id) {
    setObjectName(QStringLiteral("ft-recipe-") + QString::fromStdString(recipe.id));
    setProperty("ft", QStringLiteral("recipe"));
    setFixedWidth(kRecipeCardWidthPx);
    setCursor(Qt::PointingHandCursor);
    set_hover_look(this, HoverLook::BorderAccentDeep);
    auto* column = new QVBoxLayout(this);
    const int pad = kRemPx * 5 / 4;
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(kRemPx * 3 / 4);

    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(kRemPx / 2);
    QLabel* title = finetune_label("ft-heading");
    QString title_text = QString::fromStdString(recipe.title);
    if (!recipe.example.empty()) title_text += QStringLiteral("（") + QString::fromStdString(recipe.example) + QStringLiteral("）");
    title->setText(title_text);
    title->setMinimumWidth(0);
    title_row->addWidget(title, 1, Qt::AlignTop);
    title_row->addWidget(pill_badge(finetune_capability_display_name(recipe.capability), role::accent_wash.pick(),
                                    role::accent_deep.pick()),
                         0, Qt::AlignTop);
    column->addLayout(title_row);

    QLabel* outcome = finetune_label("ft-text");
    outcome->setText(QString::fromStdString(recipe.outcome.empty() ? recipe.input_hint : recipe.outcome));
    column->addWidget(outcome);
    QLabel* needs = finetune_label("ft-small");
    needs->setText(tr_key("finetune.recipe_needs", {{"hint", recipe.input_hint}}));
    column->addWidget(needs);
    QLabel* meta = finetune_label("ft-small");
    meta->setText(finetune_recipe_meta(recipe));
    column->addWidget(meta);
    column->addStretch(1);
    for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      const std::string id = id_;
      frame_.update([id](Frame& f) { choose_finetune_recipe(f, id); });
    }
  }

 private:
  UpdateFrame& frame_;
  std::string id_;
};

class PickerView : public FinetuneView {
 public:
  explicit PickerView(UpdateFrame& frame, const char* id) : frame_(frame) {
    setObjectName(QString::fromLatin1(id));
    QVBoxLayout* column = finetune_view_column(this);
    const FinetuneViewHead head = add_finetune_view_head(frame, column, FinetuneStep::Home);
    back_ = head.back;
    title_ = head.title;
    banner_ = head.banner;
    sign_in_ = new FinetuneSignInCard(frame);
    column->addWidget(sign_in_);
    sections_holder_ = new QWidget;
    sections_ = new QVBoxLayout(sections_holder_);
    sections_->setContentsMargins(0, 0, 0, 0);
    sections_->setSpacing(kRemPx * 5 / 4);
    column->addWidget(sections_holder_);
    column->addStretch(1);
  }

  void render(const Desktop& desktop) override {
    set_button_text(back_, QStringLiteral("‹ ") + tr_key("finetune.back"));
    title_->setText(tr_key("finetune.pick_recipe_title"));
    banner_->render(desktop.finetune.ft_error);
    // Signed out there are no recipes to list: the sign-in stands there.
    sections_holder_->setVisible(!sign_in_->render(desktop));
    render_sections(desktop.finetune.ft_recipes);
  }

 private:
  void render_sections(const std::vector<FinetuneRecipeView>& recipes) {
    QString signature = tr_key("finetune.cap_section") + QString::number(light_theme());
    for (const FinetuneRecipeView& r : recipes)
      signature += QString::fromStdString(r.id + '\x1f' + r.title + '\x1f' + r.example + '\x1f' + r.capability + '\x1f' +
                                          r.outcome + '\x1f' + r.input_hint + '\x1f' + r.eta_text + '\x1f' +
                                          r.data_hint + '\x1e');
    if (signature == signature_) return;
    signature_ = signature;
    clear_layout(sections_);

    const auto add_section = [&](const QString& heading, const std::vector<const FinetuneRecipeView*>& members) {
      QLabel* label = finetune_label("ft-section");
      label->setText(heading);
      sections_->addWidget(label);
      auto* holder = new QWidget;
      auto* flow = new FlowLayout(holder, kRemPx, kRemPx);
      flow->setContentsMargins(0, 0, 0, 0);
      for (const FinetuneRecipeView* recipe : members) flow->addWidget(new RecipeCard(frame_, *recipe));
      sections_->addWidget(holder);
    };
    std::vector<std::string_view> waiting;
    for (const std::string_view capability : kFinetuneCapabilityOrder) {
      std::vector<const FinetuneRecipeView*> members;
      for (const FinetuneRecipeView& recipe : recipes)
        if (recipe.capability == capability) members.push_back(&recipe);
      if (members.empty()) {
        waiting.push_back(capability);
        continue;
      }
      add_section(tr_key("finetune.cap_section", {{"cap", finetune_capability_display_name(capability).toStdString()}}),
                  members);
    }
    std::vector<const FinetuneRecipeView*> others;
    for (const FinetuneRecipeView& recipe : recipes)
      if (std::ranges::find(kFinetuneCapabilityOrder, std::string_view(recipe.capability)) ==
          kFinetuneCapabilityOrder.end())
        others.push_back(&recipe);
    if (!others.empty()) add_section(tr_key("finetune.more_recipes"), others);
    if (waiting.empty()) return;
    QLabel* label = finetune_label("ft-section");
    label->setText(tr_key("finetune.cap_soon_title"));
    sections_->addWidget(label);
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("ft-soon-pills"));
    auto* flow = new FlowLayout(holder, kRemPx / 2, kRemPx / 2);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const std::string_view capability : waiting)
      flow->addWidget(pill_badge(finetune_capability_display_name(capability), role::panel_bg.pick(),
                                 role::ink_muted.pick()));
    sections_->addWidget(holder);
  }

  UpdateFrame& frame_;
  QPushButton* back_;
  QLabel* title_;
  FinetuneErrorBanner* banner_;
  FinetuneSignInCard* sign_in_;
  QWidget* sections_holder_;
  QVBoxLayout* sections_;
  QString signature_;
};

}  // namespace

FinetuneView* build_finetune_picker(UpdateFrame& frame) {
  return new PickerView(frame, "ft-view-picker");
}

}  // namespace ardvex::desktop
