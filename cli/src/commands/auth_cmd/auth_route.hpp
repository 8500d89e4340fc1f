// The parsed `auth` command lines handed to their handlers, which use the
// process's standard streams, the real clock and the desktop's browser.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_auth_command(const Cli& cli);

}  // namespace ardvex::cli
