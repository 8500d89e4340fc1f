// The parsed `verify`, `rm` and `migrate` command lines handed to their
// commands, which print to the process's standard streams.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_verify_route(const Cli& cli);
CommandResult<> run_rm_route(const Cli& cli);
CommandResult<> run_migrate_route(const Cli& cli);

}  // namespace ardvex::cli
