// The parsed `probe` command line handed to the probe, which prints to
// standard output.
#pragma once

#include "cli_args.hpp"
#include "command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_probe_command(const Cli& cli);

}  // namespace ardvex::cli
