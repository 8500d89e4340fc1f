#include "commands/engine_cmd/engine_route.hpp"

#include <iostream>

#include "commands/engine_cmd/engine_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_engine_command(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  const bool on = cli.command.text("toggle") == "on";
  if (path == "engine allow") return engine_cmd::run_engine_allow(on, std::cout);
  if (path == "engine expose") return engine_cmd::run_engine_expose(on, std::cout);
  return engine_cmd::run_engine_status(cli.json, std::cout);
}

}  // namespace ardvex::cli
