// The hidden GPU children `__canary` and `__gpu-discover`: they report on
// their own streams and never fail.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_canary_route(const Cli& cli);
CommandResult<> run_gpu_discover_route(const Cli& cli);

}  // namespace ardvex::cli
