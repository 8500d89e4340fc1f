// The parsed `serve` command lines: the server itself (its port from
// `--port`, else the profile's), its control subcommands
// `stop|restart|sleep|status|load|sched`, and the hidden `__runner` child
// the server starts.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_serve_route(const Cli& cli);
CommandResult<> run_serve_control_route(const Cli& cli);
CommandResult<> run_runner_route(const Cli& cli);

}  // namespace ardvex::cli
