#include "commands/migrate/migrate_route.hpp"

#include <iostream>

#include "commands/migrate/migrate_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_migrate_route(const Cli& cli) {
  return run_migrate_command(cli.json, std::cout, std::cerr);
}

}  // namespace ardvex::cli
