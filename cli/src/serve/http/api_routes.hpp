// The runner's API handlers bound to one shared state, keyed "METHOD /path"
// the way the runner's route table mounts them: the OpenAI-style chat,
// embeddings, models and abilities routes and the admin load and sleep
// commands.
#pragma once

#include <memory>

#include "serve/http/api_state.hpp"
#include "serve/runner.hpp"

namespace ardvex::http {

serve::RunnerHandlers make_api_handlers(std::shared_ptr<const ApiState> state);

}  // namespace ardvex::http
