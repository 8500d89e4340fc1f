#include "commands/log/log_route.hpp"

#include <iostream>

#include "commands/log/log_cmd.hpp"
#include "commands/log/stats.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::cli {

CommandResult<> run_log_command(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  const uint64_t now_ms = serve::now_unix_millis();
  if (path == "log open") return log_cmd::run_log_open(std::cout);
  if (path == "log reveal") return log_cmd::run_log_reveal(cli.command.text("path").value_or(""), std::cout);
  if (path == "log export") {
    std::optional<std::filesystem::path> dest;
    if (auto text = cli.command.text("dest")) dest = *text;
    return log_cmd::run_log_export(dest, std::cout, now_ms);
  }
  log_cmd::StatsOptions options;
  options.since = cli.command.text("since");
  if (auto file = cli.command.text("file")) options.file = *file;
  options.json = cli.command.flag("json");
  options.model = cli.command.text("model");
  options.kb = cli.command.signed_int("kb");
  if (path == "log stats memory") return log_cmd::run_stats_memory(options, std::cout, now_ms);
  if (path == "log stats index") return log_cmd::run_stats_index(options, std::cout, now_ms);
  if (path == "log stats speed") return log_cmd::run_stats_speed(options, std::cout, now_ms);
  return log_cmd::run_stats_gpu(options, std::cout, now_ms);
}

}  // namespace ardvex::cli
