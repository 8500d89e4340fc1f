// The parsed `migrate` command line handed to its command, which prints to the
// process's standard streams.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_migrate_route(const Cli& cli);

}  // namespace ardvex::cli
