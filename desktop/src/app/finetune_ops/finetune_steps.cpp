#include "app/finetune_ops/finetune_steps.hpp"

#include "app/appearance.hpp"
#include "app/update_frame.hpp"
#include "common/file_cleanup.hpp"

namespace ardvex::desktop {

bool finetune_needs_sign_in(const Desktop& desktop) {
  return desktop.account_status_known && !desktop.logged_in;
}

const FinetuneRecipeView* chosen_finetune_recipe(const FinetuneState& finetune) {
  if (!finetune.ft_recipe_id) return nullptr;
  for (const FinetuneRecipeView& recipe : finetune.ft_recipes)
    if (recipe.id == *finetune.ft_recipe_id) return &recipe;
  return nullptr;
}

void finetune_data_changed(FinetuneState& finetune) {
  ++finetune.ft_data_gen;
  finetune.ft_validating = false;
  remove_file_quietly(finetune.ft_prepared_path);
  finetune.ft_prepared_path.reset();
  finetune.ft_validation.reset();
}

void set_finetune_step(Frame& frame, FinetuneStep step) {
  FinetuneState& finetune = frame.state().finetune;
  if (step != FinetuneStep::Prepare) finetune_data_changed(finetune);
  finetune.ft_step = step;
  finetune.ft_error.reset();
  frame.rerender();
}

void reset_finetune(Frame& frame) {
  FinetuneState& finetune = frame.state().finetune;
  finetune.ft_step = FinetuneStep::Home;
  finetune.ft_recipe_id.reset();
  finetune.ft_data_files.clear();
  finetune.ft_request_id.reset();
  finetune_data_changed(finetune);
  finetune.ft_job.reset();
  finetune.ft_cancelling = false;
  finetune.ft_error.reset();
  remember_followed_finetune_job(frame, std::nullopt);
  frame.rerender();
}

void choose_finetune_recipe(Frame& frame, const std::string& recipe_id) {
  FinetuneState& finetune = frame.state().finetune;
  finetune.ft_recipe_id = recipe_id;
  // Another recipe or other data is another job: it gets its own charge key.
  finetune.ft_request_id.reset();
  finetune_data_changed(finetune);
  finetune.ft_error.reset();
  finetune.ft_step = FinetuneStep::Prepare;
  frame.rerender();
}

void add_finetune_data_file(Frame& frame, FinetuneDataFile file) {
  FinetuneState& finetune = frame.state().finetune;
  const bool listed = std::ranges::any_of(finetune.ft_data_files,
                                          [&](const FinetuneDataFile& f) { return f.path == file.path; });
  if (!listed) finetune.ft_data_files.push_back(std::move(file));
  finetune.ft_request_id.reset();
  finetune_data_changed(finetune);
  finetune.ft_error.reset();
  frame.rerender();
}

void remove_finetune_data_file(Frame& frame, std::size_t index) {
  FinetuneState& finetune = frame.state().finetune;
  if (index >= finetune.ft_data_files.size()) return;
  finetune.ft_data_files.erase(finetune.ft_data_files.begin() + static_cast<std::ptrdiff_t>(index));
  finetune.ft_request_id.reset();
  finetune_data_changed(finetune);
  frame.rerender();
}

void dismiss_finetune_error(Frame& frame) {
  frame.state().finetune.ft_error.reset();
  frame.rerender();
}

void show_finetune_error(Frame& frame, std::string text) {
  frame.state().finetune.ft_error = std::move(text);
  frame.rerender();
}

void derive_finetune_step(FinetuneState& finetune) {
  if (finetune.ft_downloading_id) {
    finetune.ft_step = FinetuneStep::Done;
  } else if (!finetune.ft_job) {
    return;
  } else if (finetune.ft_job->status == "done") {
    finetune.ft_step = FinetuneStep::Done;
  } else if (finetune.ft_job->status == "queued" || finetune.ft_job->status == "training") {
    finetune.ft_step = FinetuneStep::Training;
  }
}

void remember_followed_finetune_job(Frame& frame, std::optional<std::string> job_id) {
  std::string& kept = frame.state().settings.finetune_job;
  const std::string wanted = job_id.value_or("");
  if (kept == wanted) return;
  kept = wanted;
  persist_desktop_prefs(frame);
}

void release_finetune_state(FinetuneState& finetune) {
  finetune.ft_download_child.end();
  remove_file_quietly(finetune.ft_prepared_path);
  finetune.ft_prepared_path.reset();
  remove_file_quietly(finetune.ft_download_log);
  finetune.ft_download_log.reset();
}

}  // namespace ardvex::desktop

namespace ardvex::desktop {
std::uint64_t finetune_displayed_charge(const FinetuneState& finetune) {
  if (finetune.ft_validation && finetune.ft_validation->estimated_mc != 0) return finetune.ft_validation->estimated_mc;
  const FinetuneRecipeView* recipe = chosen_finetune_recipe(finetune);
  return recipe ? recipe->estimated_mc : 0;
}
}  // namespace ardvex::desktop
