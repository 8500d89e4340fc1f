// The user's tuned models: the list, deleting one (after the user
// confirms), running one, and downloading a finished job's model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class Frame;

// Replaces `custom_models` when the list could be read; a failure keeps the
// list on screen and shows why. Only the newest read's answer applies.
void spawn_refresh_custom_models(Frame& frame);
void apply_custom_models_reply(Frame& frame, Counter generation, AccountResult<std::vector<OwnModelView>> models);

// The row's delete asks first; the confirmation deletes. A failure shows
// on the page the delete was started from.
enum class TunedDeleteFailure : std::uint8_t { FinetunePage, ModelsPage };
void ask_delete_custom_model(Frame& frame, const std::string& model_id);
void dismiss_delete_custom_model(Frame& frame);
void spawn_delete_custom_model(Frame& frame, const std::string& model_id,
                               TunedDeleteFailure shown_on = TunedDeleteFailure::FinetunePage);

// Downloads a finished job's model with its percentage; one at a time.
void start_tuned_model_download(Frame& frame, const std::string& job_id);
void cancel_tuned_model_download(Frame& frame);

// Puts a downloaded tuned model to use: its capability's model when its
// category names one, else loaded into the engine.
void use_tuned_model(Frame& frame, const std::string& gguf_path, const std::string& category);

}  // namespace ardvex::desktop
