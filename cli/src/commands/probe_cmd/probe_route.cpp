#include "commands/probe_cmd/probe_route.hpp"

#include <iostream>

#include "commands/probe_cmd/probe_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_probe_command(const Cli& cli) {
  return probe_cmd::run_probe(cli.command.text("target").value_or(""), cli.command.flag("check_runtime"),
                              cli.command.flag("allow_any_host"), cli.json, std::cout);
}

}  // namespace ardvex::cli
