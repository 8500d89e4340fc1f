// The parsed `config`, `engine`, `volume` and `import` command lines handed to their
// handlers, which print to the process's standard streams.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_config_command(const Cli& cli);
CommandResult<> run_engine_command(const Cli& cli);
CommandResult<> run_volume_command(const Cli& cli);
CommandResult<> run_import_command(const Cli& cli);

}  // namespace ardvex::cli
