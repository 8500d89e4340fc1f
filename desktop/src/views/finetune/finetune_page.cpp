// The fine-tuning page: one view per wizard step, chosen on every render.
#include <QStackedLayout>

#include "app/finetune_ops/finetune_jobs.hpp"
#include "app/finetune_ops/finetune_steps.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "views/finetune/finetune_views.hpp"
#include "views/page_view.hpp"

namespace ardvex::desktop {
namespace {

class FinetunePage : public PageView {
 public:
  explicit FinetunePage(UpdateFrame& frame) : stack_(new QStackedLayout(this)) {
    hub_ = build_finetune_hub(frame);
    picker_ = build_finetune_picker(frame);
    job_ = build_finetune_job_page(frame);
    training_ = build_finetune_training(frame);
    result_ = build_finetune_result(frame);
    for (FinetuneView* view : {hub_, picker_, job_, training_, result_}) stack_->addWidget(view);
  }

  void render(const Desktop& desktop) override {
    FinetuneView* view = view_for(desktop.finetune);
    view->render(desktop);
    if (stack_->currentWidget() != view) stack_->setCurrentWidget(view);
  }

 private:
  FinetuneView* view_for(const FinetuneState& ft) const {
    switch (ft.ft_step) {
      case FinetuneStep::PickRecipe:
        return picker_;
      case FinetuneStep::Prepare:
        // Without a recipe it can find, the job page is the picker.
        return chosen_finetune_recipe(ft) ? job_ : picker_;
      case FinetuneStep::Training:
        return training_;
      case FinetuneStep::Done:
        return result_;
      case FinetuneStep::Home:
        break;
    }
    return hub_;
  }

  QStackedLayout* stack_;
  FinetuneView* hub_;
  FinetuneView* picker_;
  FinetuneView* job_;
  FinetuneView* training_;
  FinetuneView* result_;
};

PageView* build_finetune_page(UpdateFrame& frame) {
  return new FinetunePage(frame);
}
const RegisterPage kFinetunePage{{PageKind::Finetune, "page-finetune", build_finetune_page, enter_finetune_page}};

// Screenshot states: a signed-in user part way through a fine-tuning.
std::vector<FinetuneRecipeView> shot_recipes() {
  FinetuneRecipeView terms;
  terms.id = "mt-terms";
  terms.title = "术语翻译";
  terms.example = "IT 运维";
  terms.capability = "translate";
  terms.outcome = "翻译时用上你们团队的固定译法";
  terms.input_hint = "一张中英术语对照表";
  terms.input_kind = "terms";
  terms.eta_text = "约 20 分钟";
  terms.data_hint = "200 条以上效果更好";
  terms.caveat = "术语表只影响译法，不会改变语气";
  terms.estimated_mc = 1500;
  FinetuneRecipeView style;
  style.id = "chat-style";
  style.title = "客服语气";
  style.capability = "chat";
  style.outcome = "回答带上你们的口吻和常用说法";
  style.input_hint = "30 组以上问答示例";
  style.input_kind = "chat_samples";
  style.eta_text = "约 40 分钟";
  style.estimated_mc = 2500;
  return {terms, style};
}

void hub_shot(Frame& f) {
  signed_in_shot(f);
  OwnModelView tuned;
  tuned.id = "qwen3-1.7b-mt-terms-a1b2c3";
  tuned.name = "Qwen3 1.7B · 术语翻译";
  tuned.base = "qwen3:1.7b";
  tuned.category = "translate";
  tuned.installed = true;
  tuned.path = "/home/lin/.ardvex/models/custom/qwen3-1.7b-mt-terms-a1b2c3/model.gguf";
  f.state().library.custom_models = {tuned};
  f.state().finetune.ft_recipes = shot_recipes();
}

void empty_hub_shot(Frame& f) {
  signed_in_shot(f);
  f.state().finetune.ft_error = "无此专属模型：qwen3-1.7b-old";
}

void picker_shot(Frame& f) {
  hub_shot(f);
  f.state().finetune.ft_step = FinetuneStep::PickRecipe;
}

void job_shot(Frame& f) {
  hub_shot(f);
  FinetuneState& ft = f.state().finetune;
  ft.ft_recipe_id = "mt-terms";
  ft.ft_step = FinetuneStep::Prepare;
  ft.ft_data_files = {{"运维术语表.tsv", "/home/lin/运维术语表.tsv"}, {"补充术语.csv", "/home/lin/补充术语.csv"}};
  ft.ft_validation = FinetuneValidationView{{}, {"第 12 行的英文为空，已跳过"}, 236, 1234, true};
}

void training_shot(Frame& f) {
  job_shot(f);
  FinetuneState& ft = f.state().finetune;
  ft.ft_validation.reset();
  ft.ft_job = FinetuneJobStatusView{"ftjob-7f3a", "training", std::nullopt, "training"};
  ft.ft_step = FinetuneStep::Training;
}

void result_shot(Frame& f) {
  training_shot(f);
  FinetuneState& ft = f.state().finetune;
  ft.ft_job->status = "done";
  ft.ft_job->phase.reset();
  ft.ft_step = FinetuneStep::Done;
  ft.ft_downloading_id = "ftjob-7f3a";
  ft.ft_download_pct = 42;
}

// Nobody signed in: the sign-in stands where a new fine-tune would start.
void signed_out_hub_shot(Frame& f) {
  f.state().account_status_known = true;
  f.state().logged_in = false;
  f.state().account.reset();
}

const RegisterShots kFinetuneShots{{
    {.name = "finetune-signed-out", .page = DesktopPage::of(PageKind::Finetune), .state = signed_out_hub_shot},
    {.name = "finetune-hub", .page = DesktopPage::of(PageKind::Finetune), .state = hub_shot},
    {.name = "finetune-hub-empty", .page = DesktopPage::of(PageKind::Finetune), .state = empty_hub_shot},
    {.name = "finetune-picker", .page = DesktopPage::of(PageKind::Finetune), .state = picker_shot},
    {.name = "finetune-job", .page = DesktopPage::of(PageKind::Finetune), .state = job_shot},
    {.name = "finetune-training", .page = DesktopPage::of(PageKind::Finetune), .state = training_shot},
    {.name = "finetune-result", .page = DesktopPage::of(PageKind::Finetune), .state = result_shot},
}};

}  // namespace
}  // namespace ardvex::desktop
