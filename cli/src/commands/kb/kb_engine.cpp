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

CommandError serve_error_to_command(serve::ServeError e) {
  if (e.causes.empty()) return CommandError(e.message);
  CommandError error(e.causes.back());
  for (auto it = e.causes.rbegin() + 1; it != e.causes.rend(); ++it) error = std::move(error).wrap(*it);
  return std::move(error).wrap(e.message);
}

CommandResult<KbEngine> connect_kb_engine() {
  auto config = load_config();
  if (!config) return std::unexpected(CommandError(config.error()));
  KbEngine engine{running_engine_port(config->serve_port), build_local_engine_agent()};
  if (auto up = ensure_local_engine_running(engine.port); !up) {
    return std::unexpected(serve_error_to_command(std::move(up.error())));
  }
  return engine;
}

}  // namespace ardvex::cli::kb_cmd
