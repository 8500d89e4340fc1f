#include "commands/gpu_child/gpu_child_route.hpp"

#include <cstdlib>

#include "commands/gpu_child/canary.hpp"
#include "commands/gpu_child/gpu_discover.hpp"
#include "engine/trial/trial_child.hpp"

namespace ardvex::cli {

CommandResult<> run_canary_route(const Cli& cli) {
  run_canary_probe(cli.command.text("gguf").value_or(""));
  return {};
}


CommandResult<> run_gpu_discover_route(const Cli& cli) {
  run_gpu_discover_child(cli.json);
  return {};
}

// The outcome is the exit status, which the parent reads as it is: the route
// ends the process itself rather than return a command error.
CommandResult<> run_trial_load_route(const Cli& cli) {
  TrialLoadRequest request;
  request.model = cli.command.text("gguf").value_or("");
  if (auto projector = cli.command.text("mmproj")) request.projector = *projector;
  request.model_stamp = cli.command.text("stamp");
  request.projector_stamp = cli.command.text("mmproj_stamp");
  request.parent = trial_parent_pid();
  std::exit(run_trial_load(request));
}


}  // namespace ardvex::cli
