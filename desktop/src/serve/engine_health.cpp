#include "serve/engine_health.hpp"

#include "ardvex/common/config.hpp"
#include "ardvex/common/http_client.hpp"
#include "serve/cli_reply.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::chrono::milliseconds kFailureProbeTimeout{3000};
constexpr std::size_t kHealthReplyLimit = 64 * 1024;

}  // namespace

std::string engine_url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::uint16_t engine_port() {
  static const std::uint16_t port = [] {
    const auto config = load_config();
    return config ? config->serve_port : kDefaultEnginePort;
  }();
  return port;
}

bool probe_engine_health(std::uint16_t port, std::chrono::milliseconds timeout) {
  http::AgentSettings settings;
  settings.connect_timeout = timeout;
  settings.stall_timeout = timeout;
  settings.total_timeout = timeout;
  settings.max_redirects = 0;
  settings.use_env_proxy = false;
  http::Session session(settings);
  http::Request request;
  request.url = engine_url(port, "/health");
  const auto body = session.get_text(request, kHealthReplyLimit);
  if (!body) return false;
  const auto reply = parse_cli_reply(*body);
  if (!reply) return false;
  const auto service = read_text(*reply, "service");
  return service && service->find("ardvex") != std::string::npos;
}

UiNotice engine_transport_failure_notice(std::uint16_t port) {
  return UiNotice::of(probe_engine_health(port, kFailureProbeTimeout) ? "serve.err.slow" : "serve.err.unreachable");
}

std::string engine_transport_failure_text(std::uint16_t port) { return engine_transport_failure_notice(port).text(); }

}  // namespace ardvex::desktop
