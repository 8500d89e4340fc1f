// The parsed `engine` command lines handed to their handlers, which print to
// the process's standard output.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_engine_command(const Cli& cli);

}  // namespace ardvex::cli
