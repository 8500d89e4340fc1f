// The parsed `volume` command lines handed to their handlers, which print to
// the process's standard streams and ask on the terminal before a removal.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_volume_command(const Cli& cli);

}  // namespace ardvex::cli
