// The parsed `log` command lines handed to their handlers, which print to
// standard output.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_log_command(const Cli& cli);

}  // namespace ardvex::cli
