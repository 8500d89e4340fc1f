#include "commands/config_cmd/config_route.hpp"

#include <unistd.h>

#include <iostream>

#include "commands/config_cmd/config_cmd.hpp"
#include "commands/config_cmd/config_keys.hpp"
#include "commands/config_cmd/model_params.hpp"
#include "commands/config_cmd/models_dir_migrate.hpp"

namespace ardvex::cli {

CommandResult<> run_config_command(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  const auto text = [&](std::string_view id) { return cli.command.text(id).value_or(""); };
  if (path == "config show") {
    return config_cmd::run_config_show({.json = cli.json, .show_api_key = cli.command.flag("show_api_key")},
                                       std::cout);
  }
  if (path == "config set") {
    if (cli.command.flag("migrate") && config_cmd::is_models_dir_key(text("key"))) {
      const std::string value = text("value");
      return config_cmd::run_models_dir_migrate({.value = value,
                                                 .dry_run = cli.command.flag("dry_run"),
                                                 .json = cli.json,
                                                 .yes = cli.yes,
                                                 .interactive = ::isatty(STDIN_FILENO) == 1,
                                                 .answers = &std::cin},
                                                std::cout, std::cerr);
    }
    return config_cmd::run_config_set(
        {.key = text("key"), .value = text("value"), .migrate = cli.command.flag("migrate")}, std::cout,
        std::cerr);
  }
  if (path == "config profile list") return config_cmd::run_profile_list(std::cout);
  if (path == "config profile use") return config_cmd::run_profile_use(text("name"), std::cout);
  if (path == "config profile new") return config_cmd::run_profile_new(text("name"), std::cout);
  if (path == "config model show") return config_cmd::run_model_show(text("id"), cli.json, std::cout);
  if (path == "config model set") {
    return config_cmd::run_model_set(text("id"), text("key"), text("value"), std::cout, std::cerr);
  }
  return config_cmd::run_model_reset(text("id"), cli.command.text("key"), std::cout);
}

}  // namespace ardvex::cli
