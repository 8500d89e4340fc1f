#include "commands/download_cmd/download_route.hpp"

#include "commands/download_cmd/download_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_download_route(const Cli& cli) {
  const std::string id = cli.command.text("id").value_or("");
  const download_cmd::DownloadIo io = download_cmd::standard_download_io();
  if (cli.command.flag("check")) {
    return download_cmd::report_download_check(id, cli.command.text("probe_path"), cli.json, *io.out);
  }
  return download_cmd::run_download_command({id, cli.command.text("to"), cli.yes, cli.json}, io);
}

}  // namespace ardvex::cli
