#include "commands/kb/kb_engine.hpp"

#include "ardvex/common/config.hpp"
#include "serve/pidfile.hpp"

namespace ardvex::cli::kb_cmd {
namespace {

// The engine that runs for this data root listens where its live pid file
// says, which need not be the configured port (`serve --port 0`); only
// without one is the configured port used.
uint16_t running_engine_port(uint16_t configured) {
  if (auto info = serve::read_live_pidfile()) return info->port;
  return configured;
}

}  // namespace

CommandResult<KbEngine> connect_kb_engine() {
  auto config = load_config();
  if (!config) return std::unexpected(CommandError(config.error()));
  KbEngine engine{running_engine_port(config->serve_port), build_local_engine_agent()};
  if (auto up = ensure_local_engine_running(engine.port); !up) {
    return std::unexpected(serve::to_command_error(std::move(up.error())));
  }
  return engine;
}

}  // namespace ardvex::cli::kb_cmd
