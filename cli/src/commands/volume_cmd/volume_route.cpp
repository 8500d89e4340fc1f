#include "commands/volume_cmd/volume_route.hpp"

#include <unistd.h>

#include <iostream>

#include "commands/volume_cmd/volume_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_volume_command(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  const std::string id = cli.command.text("id").value_or("");
  if (path == "volume list") return volume_cmd::run_volume_list(cli.json, std::cout);
  if (path == "volume default") return volume_cmd::run_volume_default(id, cli.json, std::cout);
  if (path == "volume rm") {
    const volume_cmd::Confirmation confirm{.yes = cli.yes,
                                           .interactive = ::isatty(STDIN_FILENO) == 1,
                                           .answers = &std::cin,
                                           .prompt = &std::cerr};
    return volume_cmd::run_volume_rm(id, cli.json, confirm, std::cout);
  }
  return volume_cmd::run_volume_register({.path = cli.command.text("path").value_or(""),
                                          .frontier = cli.command.flag("frontier"),
                                          .general = cli.command.flag("general"),
                                          .label = cli.command.text("label")});
}

}  // namespace ardvex::cli
