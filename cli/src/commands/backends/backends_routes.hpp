// The parsed `backends …`, `__gen-backend-manifest` and `__dismiss-cuda-prompt`
// command lines handed to their handlers.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_backends_command(const Cli& cli);

}  // namespace ardvex::cli
