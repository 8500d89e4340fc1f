#include "serve/health_probe.hpp"

#include <string>

#include "ardvex/common/tcp.hpp"
#include "serve/runner/handle.hpp"
#include "serve/runner/secret.hpp"

namespace ardvex::serve {
namespace {

constexpr ProbeLimits kControlLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(600), false};

}  // namespace

std::string health_probe_request(std::string_view runner_secret) {
  if (runner_secret.empty()) return std::string(kHealthProbeRequest);
  std::string request(kHealthProbeRequest.substr(0, kHealthProbeRequest.size() - 2));
  request.append(kRunnerSecretHeader).append(": ").append(runner_secret).append("\r\n\r\n");
  return request;
}

bool probe_health(uint16_t port, const ProbeLimits& limits, std::string_view runner_secret) {
  using Clock = std::chrono::steady_clock;
  auto fd = platform::tcp_connect_loopback(port, limits.connect);
  if (!fd) return false;
  if (platform::tcp_write_all(*fd, health_probe_request(runner_secret), std::chrono::milliseconds(300))) {
    return false;
  }
  const auto deadline = Clock::now() + limits.read;
  std::string reply;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (limits.require_clean_close) return false;
      break;
    }
    auto n = platform::tcp_read_some(*fd, buf, sizeof buf, left);
    if (!n) {
      if (limits.require_clean_close) return false;
      break;
    }
    if (*n == 0) break;
    reply.append(buf, *n);
    if (reply.size() > 1 << 20) break;
  }
  return reply.find(kServiceMarker) != std::string::npos;
}

bool probe_serve_port_control(uint16_t port) {
  return probe_health(port, kControlLimits);
}

bool port_accepts_connections(uint16_t port) {
  return platform::tcp_connect_loopback(port, kControlLimits.connect).has_value();
}

bool probe_runner_control(uint16_t port, std::string_view runner_secret) {
  const ProbeLimits limits{scaled_serve_interval(kControlLimits.connect),
                           scaled_serve_interval(kControlLimits.read), kControlLimits.require_clean_close};
  return probe_health(port, limits, runner_secret);
}

}  // namespace ardvex::serve
