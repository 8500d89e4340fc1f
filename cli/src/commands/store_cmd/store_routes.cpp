#include "commands/store_cmd/store_routes.hpp"

#include <iostream>

#include "commands/store_cmd/library_cmds.hpp"

namespace ardvex::cli {

CommandResult<> run_verify_route(const Cli& cli) {
  return run_verify_command(cli.command.text("id").value_or(""), cli.json, std::cout);
}

CommandResult<> run_rm_route(const Cli& cli) {
  return run_rm_command(cli.command.text("id").value_or(""), std::cout);
}

CommandResult<> run_migrate_route(const Cli& cli) {
  return run_migrate_command(cli.json, std::cout, std::cerr);
}

}  // namespace ardvex::cli
