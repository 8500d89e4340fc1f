// The fine-tuning wizard's own state changes: steps, recipe, data files and
// the error banner. None starts background work; the job and tuned-model
// operations (finetune_jobs.hpp, tuned_models.hpp) build on these.
#pragma once

#include <cstddef>
#include <string>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class Frame;

// Signed out, as the program last said: the cloud's recipes and jobs need
// a sign-in, which the page then offers instead of their failures.
bool finetune_needs_sign_in(const Desktop& desktop);

// The recipe `ft_recipe_id` names, when the list holds it.
const FinetuneRecipeView* chosen_finetune_recipe(const FinetuneState& finetune);

// The data or recipe changed: the validation and its prepared file are
// dropped and a running validation's result will be stale. No render.
void finetune_data_changed(FinetuneState& finetune);

void set_finetune_step(Frame& frame, FinetuneStep step);
// Back to the hub with nothing chosen; a followed job is forgotten but not
// cancelled in the cloud.
void reset_finetune(Frame& frame);
void choose_finetune_recipe(Frame& frame, const std::string& recipe_id);
void add_finetune_data_file(Frame& frame, FinetuneDataFile file);
void remove_finetune_data_file(Frame& frame, std::size_t index);
void dismiss_finetune_error(Frame& frame);
// Stores an error text (already in the current language) for the banner.
void show_finetune_error(Frame& frame, std::string text);

// The step a followed job or running download implies, else unchanged.
void derive_finetune_step(FinetuneState& finetune);

// The job whose id is kept with the preferences, so that it is followed
// again after a restart; none forgets it.
void remember_followed_finetune_job(Frame& frame, std::optional<std::string> job_id);

// At program end: the download's child ended, the prepared file and the
// download log deleted.
void release_finetune_state(FinetuneState& finetune);

}  // namespace ardvex::desktop

namespace ardvex::desktop {
// The charge the job page shows and the submission sends as its cap: the
// validation's estimate, or the recipe's own when the estimate is 0.
std::uint64_t finetune_displayed_charge(const FinetuneState& finetune);
}  // namespace ardvex::desktop
