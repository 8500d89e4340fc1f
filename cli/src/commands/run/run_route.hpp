// The parsed `run` command line: GPU discovery refreshed and, at a terminal,
// the CUDA back end offered before the one inference runs.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_run_route(const Cli& cli);

}  // namespace ardvex::cli
