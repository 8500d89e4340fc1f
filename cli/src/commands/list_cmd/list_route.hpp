// The parsed `list` and `abilities` command lines handed to their listings,
// which print to standard output.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_list_route(const Cli& cli);
CommandResult<> run_abilities_route(const Cli& cli);

}  // namespace ardvex::cli
