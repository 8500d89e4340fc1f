#include "commands/serve/serve_route.hpp"

#include "ardvex/common/config.hpp"
#include "ardvex/models/stale_downloads.hpp"
#include "ardvex/models/store_roots.hpp"
#include "commands/serve/runner_services.hpp"
#include "commands/serve/serve_start.hpp"
#include "serve/control.hpp"
#include "serve/mod.hpp"
#include "serve/runner.hpp"

namespace ardvex::cli {
namespace {

CommandResult<> from_serve_result(serve::ServeResult<> result) {
  if (result) return {};
  return std::unexpected(serve::to_command_error(std::move(result.error())));
}


}  // namespace

// `serve` without a subcommand: the port from `--port`, else the profile's
// serve_port (an unreadable configuration ends the command).
CommandResult<> run_serve_route(const Cli& cli) {
  uint16_t port = 0;
  if (auto given = cli.command.unsigned_int("port")) {
    port = static_cast<uint16_t>(*given);
  } else {
    auto config = load_config();
    if (!config) return std::unexpected(CommandError(config.error()));
    port = config->serve_port;
  }
  serve::ServeStartSteps steps;
  steps.check_store_format = []() -> serve::ServeResult<> {
    if (auto checked = check_models_root_store_format(); !checked) return serve::serve_fail(checked.error());
    return {};
  };
  steps.recover_relocations = &run_serve_start_recovery;
  steps.reclaim_stale_downloads = [] {
    for (const auto& root : models::usable_store_paths()) models::reclaim_stale_downloads(root);
  };
  steps.spawn_maintenance_threads = [] {
    spawn_catalog_refresh_thread();
    spawn_cas_migration_thread();
    spawn_relocation_recovery_thread();
  };
  return from_serve_result(serve::run_serve_command(port, cli.command.text("model"), steps));
}


CommandResult<> run_runner_route(const Cli& cli) {
  return from_serve_result(serve::run_runner_command(cli.command.text("model"), runner_services()));
}


// `serve stop|restart|sleep|status|load|sched`: the control client.
CommandResult<> run_serve_control_route(const Cli& cli) {
  using Kind = serve::ServeSubcommand::Kind;
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"stop", Kind::Stop},     {"restart", Kind::Restart}, {"sleep", Kind::Sleep},
      {"status", Kind::Status}, {"load", Kind::Load},       {"sched", Kind::Sched},
  };
  serve::ServeSubcommand sub;
  for (const auto& [name, kind] : kKinds) {
    if (cli.command.path.size() == 2 && cli.command.path[1] == name) sub.kind = kind;
  }
  sub.json = cli.command.flag("json");
  sub.model = cli.command.text("model").value_or("");
  return from_serve_result(serve::run_serve_control_command(sub));
}


}  // namespace ardvex::cli
