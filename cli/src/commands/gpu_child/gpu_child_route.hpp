// The hidden engine children: `__canary` and `__gpu-discover` report on
// their own streams and never fail; `__trial-load`'s exit status is its
// report, an ending by a signal the one that matters.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_canary_route(const Cli& cli);
CommandResult<> run_gpu_discover_route(const Cli& cli);
CommandResult<> run_trial_load_route(const Cli& cli);

}  // namespace ardvex::cli
