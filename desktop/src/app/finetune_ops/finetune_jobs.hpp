// The fine-tuning job's background work: the recipe list, the data-file
// dialog, the cloud validation, the submission and the status poll that
// follows the job, and its cancellation. Each operation changes the state,
// asks for a render and starts its work; results come back as updates and
// are dropped when their generation is no longer current.
#pragma once

#include <string>

namespace ardvex::desktop {

class Frame;

// Entering the fine-tuning page: recipes fetched while none are loaded, the
// followed job polled again when nothing polls it (also after a restart),
// the tuned-model list refreshed.
void enter_finetune_page(Frame& frame);

void fetch_finetune_recipes(Frame& frame);
// The recipe picker; its recipes are fetched again when none is known (a
// sign-in since the page opened, or a failed fetch).
void open_recipe_picker(Frame& frame);
// One file per dialog; a cancelled dialog changes nothing.
void pick_finetune_data_files(Frame& frame);
void validate_finetune_data(Frame& frame);
void submit_finetune_job(Frame& frame);
// The job stays followed until the cloud reports it cancelled; a refused
// cancel is shown.
void cancel_finetune_job(Frame& frame);
void save_sample_dataset(Frame& frame);

// The request id of a submission: "desk-<pid>-<nanoseconds since 1970>".
std::string new_finetune_request_id();

}  // namespace ardvex::desktop
