// The parsed `finetune` command lines handed to their handlers, on the
// process's standard streams.
#pragma once

#include "cli_args.hpp"
#include "command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_finetune_command(const Cli& cli);

}  // namespace ardvex::cli
