#include "commands/import_cmd/import_route.hpp"

#include <unistd.h>

#include <iostream>

#include "commands/import_cmd/import_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_import_command(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  const auto text = [&](std::string_view id) { return cli.command.text(id).value_or(""); };
  if (path == "import scan")
    return import_cmd::run_import_scan(cli.command.text("source"), cli.json, std::cout);
  if (path == "import list") return import_cmd::run_import_list(cli.json, std::cout);
  if (path == "import ignore") {
    return import_cmd::run_import_ignore(cli.command.texts("paths"), cli.command.flag("undo"), cli.json,
                                         std::cout);
  }
  if (path == "import set-capability") {
    return import_cmd::run_import_set_capability(text("id"), text("capability"), cli.json, std::cout);
  }
  const import_cmd::ImportIo io{.out = &std::cout,
                                .err = &std::cerr,
                                .in = &std::cin,
                                .interactive = ::isatty(STDIN_FILENO) == 1,
                                .err_is_terminal = ::isatty(STDERR_FILENO) == 1};
  return import_cmd::run_import_add({.path = text("path"),
                                     .id = cli.command.text("id"),
                                     .mmproj = cli.command.text("mmproj"),
                                     .move = cli.command.flag("move_source"),
                                     .yes = cli.yes || cli.command.flag("yes"),
                                     .json = cli.json,
                                     .after_copy = {}},
                                    io);
}

}  // namespace ardvex::cli
