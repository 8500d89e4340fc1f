#include "commands/doctor/doctor_route.hpp"

#include <iostream>

#include "commands/doctor/doctor_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_doctor_route(const Cli& cli) {
  return run_doctor_command(
      {.repair = cli.command.flag("repair"), .orphans = cli.command.flag("orphans"), .json = cli.json},
      std::cout, std::cerr);
}


}  // namespace ardvex::cli
