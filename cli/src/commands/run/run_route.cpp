#include "commands/run/run_route.hpp"

#include "commands/run/oneshot.hpp"
#include "engine/backends/backend_packages.hpp"
#include "engine/gpu_discovery_refresh.hpp"

namespace ardvex::cli {

// `run`: one inference in this process.
CommandResult<> run_run_route(const Cli& cli) {
  refresh_gpu_discovery_if_stale();
  if (const auto console = backends::standard_console(); !cli.json && console.in_is_terminal) {
    backends::offer_cuda_backend_install(console);
  }
  return run_oneshot(cli.command.text("target").value_or(""), cli.command.text("input"), cli.json, cli.yes);
}


}  // namespace ardvex::cli
