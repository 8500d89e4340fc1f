#include "commands/finetune_cmd/finetune_route.hpp"

#include <unistd.h>

#include <iostream>

#include "commands/finetune_cmd/finetune_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_finetune_command(const Cli& cli) {
  finetune_cmd::FinetuneIo io{&std::cin, &std::cout, &std::cerr};
  io.in_is_terminal = ::isatty(STDIN_FILENO) == 1;
  io.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
  const CliCommand& c = cli.command;
  const std::string_view sub = c.path.size() > 1 ? std::string_view(c.path[1]) : std::string_view();
  const auto text = [&](std::string_view id) { return c.text(id).value_or(""); };
  const bool json = cli.json;
  if (sub == "recipes") return finetune_cmd::print_finetune_recipes(json, io);
  if (sub == "validate") return finetune_cmd::run_finetune_validate(text("recipe"), text("data"), json, io);
  if (sub == "create") {
    finetune_cmd::CreateOptions options;
    options.request_id = c.text("request_id");
    options.yes = c.flag("yes") || cli.yes;
    options.confirmed_mc = c.unsigned_int("confirmed_mc");
    return finetune_cmd::run_finetune_create(text("recipe"), text("data"), options, json, io);
  }
  if (sub == "status") return finetune_cmd::run_finetune_status(text("job"), json, io);
  if (sub == "list") return finetune_cmd::run_finetune_list(json, io);
  if (sub == "download") return finetune_cmd::run_finetune_download(text("job"), c.text("name"), json, io);
  if (sub == "cancel") return finetune_cmd::run_finetune_cancel(text("job"), json, io);
  if (sub == "models") return finetune_cmd::run_finetune_models(json, io);
  return finetune_cmd::run_finetune_rm(text("id"), io);
}

}  // namespace ardvex::cli
