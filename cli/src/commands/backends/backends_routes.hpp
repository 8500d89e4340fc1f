// The parsed `backends …`, `__gen-backend-manifest` and `__dismiss-cuda-prompt`
// command lines handed to their handlers.
#pragma once

#include "cli_args.hpp"
#include "command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_backends_command(const Cli& cli);

}  // namespace ardvex::cli
