#include "commands/kb/kb_route.hpp"

#include <iostream>

#include "commands/kb/kb_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_kb_command(const Cli& cli) {
  const kb_cmd::KbStreams io{&std::cin, &std::cout, &std::cerr};
  const CliCommand& c = cli.command;
  const std::string_view sub = c.path.size() > 1 ? std::string_view(c.path[1]) : std::string_view();
  if (sub == "add") return kb_cmd::run_kb_add(c.text("folder").value_or(""), c.text("model"), io);
  if (sub == "list") return kb_cmd::run_kb_list(cli.json, io);
  if (sub == "index") {
    return kb_cmd::run_kb_index(c.signed_int("id"), c.flag("all"), cli.yes, c.flag("estimate"), cli.json, io);
  }
  if (sub == "rm") return kb_cmd::run_kb_rm(c.signed_int("id").value_or(0), io);
  return kb_cmd::run_kb_search(c.text("query").value_or(""), c.signed_int("kb"),
                               c.unsigned_int("k").value_or(5), cli.json, io);
}

}  // namespace ardvex::cli
