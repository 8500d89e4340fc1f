#include "commands/config_cmd/config_route.hpp"

#include <unistd.h>

#include <iostream>

#include "commands/config_cmd/config_cmd.hpp"
#include "commands/config_cmd/config_keys.hpp"
#include "commands/config_cmd/model_params.hpp"
#include "commands/config_cmd/models_dir_migrate.hpp"
#include "commands/engine_cmd/engine_cmd.hpp"
#include "commands/import_cmd/import_cmd.hpp"
#include "commands/volume_cmd/volume_cmd.hpp"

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

CommandResult<> run_engine_command(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  const bool on = cli.command.text("toggle") == "on";
  if (path == "engine allow") return engine_cmd::run_engine_allow(on, std::cout);
  if (path == "engine expose") return engine_cmd::run_engine_expose(on, std::cout);
  return engine_cmd::run_engine_status(cli.json, std::cout);
}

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
  const import_cmd::ImportIo io{
      .out = &std::cout, .err = &std::cerr, .in = &std::cin, .interactive = ::isatty(STDIN_FILENO) == 1};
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
