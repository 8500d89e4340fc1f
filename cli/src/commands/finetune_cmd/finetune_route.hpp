// The parsed `finetune` command lines handed to their handlers, on the
// process's standard streams.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_finetune_command(const Cli& cli);

}  // namespace ardvex::cli
