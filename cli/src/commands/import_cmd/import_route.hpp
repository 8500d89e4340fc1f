// The parsed `import` command lines handed to their handlers, which print to
// the process's standard streams.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_import_command(const Cli& cli);

}  // namespace ardvex::cli
