#include "commands/list_cmd/list_route.hpp"

#include <iostream>

#include "abilities_output.hpp"
#include "commands/list_cmd/list_cmd.hpp"
#include "engine/abilities.hpp"
#include "engine/resolution/store_directory.hpp"

namespace ardvex::cli {

CommandResult<> run_list_route(const Cli& cli) {
  list_cmd::ListOptions options;
  options.view = cli.command.text("view");
  options.task = cli.command.text("task");
  options.memory = cli.command.text("memory");
  options.maturity = cli.command.text("maturity");
  options.sort = cli.command.text("sort");
  options.installed = cli.command.text("installed");
  options.runnable = cli.command.flag("runnable");
  auto filter = list_cmd::parse_list_filter(options);
  if (!filter) return std::unexpected(filter.error());
  list_cmd::run_list_command(cli.json, cli.command.flag("refresh"), *filter, std::cout, std::cerr);
  return {};
}

// The same matrix the server's /v1/abilities answers, over the same store.
CommandResult<> run_abilities_route(const Cli& cli) {
  const resolution::StoreModelDirectory directory;
  const std::vector<AbilityEntry> rows = build_abilities_matrix(directory);
  std::cout << (cli.json ? render_abilities_json(rows) : render_abilities_text(rows));
  std::cout.flush();
  return {};
}

}  // namespace ardvex::cli
