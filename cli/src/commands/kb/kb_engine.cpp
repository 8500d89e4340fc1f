#include "commands/kb/kb_engine.hpp"

#include <charconv>

#include "ardvex/common/config.hpp"
#include "ardvex/common/endpoint.hpp"
#include "serve/pidfile.hpp"

namespace ardvex::cli::kb_cmd {
namespace {

// The port of an endpoint's "http://127.0.0.1:<port>".
std::optional<uint16_t> endpoint_port(const Endpoint& endpoint) {
  const std::string_view url = endpoint.base_url;
  const auto colon = url.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = url.substr(colon + 1, url.find('/', colon) - colon - 1);
  uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
  return port;
}

// The engine that runs for this data root listens where its pid file (or
// its published endpoint) says, which need not be the configured port
// (`serve --port 0`); only without one is the configured port probed.
uint16_t running_engine_port(uint16_t configured) {
  if (auto info = serve::read_live_pidfile()) return info->port;
  if (auto endpoint = read_endpoint_file()) {
    if (auto port = endpoint_port(*endpoint);
        port && probe_local_engine_port(*port) == EngineProbeResult::ThisEngine)
      return *port;
  }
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
