// The parsed `probe` command line handed to the probe, which prints to
// standard output.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_probe_command(const Cli& cli);

}  // namespace ardvex::cli
