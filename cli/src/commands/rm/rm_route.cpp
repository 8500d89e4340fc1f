#include "commands/rm/rm_route.hpp"

#include <iostream>

#include "commands/rm/rm_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_rm_route(const Cli& cli) {
  return run_rm_command(cli.command.text("id").value_or(""), std::cout);
}

}  // namespace ardvex::cli
