#include "commands/verify/verify_route.hpp"

#include <iostream>

#include "commands/verify/verify_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_verify_route(const Cli& cli) {
  return run_verify_command(cli.command.text("id").value_or(""), cli.json, std::cout);
}

}  // namespace ardvex::cli
