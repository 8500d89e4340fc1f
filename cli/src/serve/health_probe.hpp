// The raw liveness test of this engine's HTTP servers: one HTTP/1.0
// `GET /health` on 127.0.0.1 written by hand, and a look for the exact text
// "service":"ardvex" anywhere in what comes back. Another program on the
// port, a refused connection or a late answer all count as "not this engine".
// A runner answers only requests that carry the secret it shares with its
// front, so probes of a runner add that header; probes of a front do not.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ardvex::serve {

inline constexpr std::string_view kHealthProbeRequest =
    "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kServiceMarker = R"("service":"ardvex")";
// The body of every /health answer of this engine (front and runner).
inline constexpr std::string_view kHealthBody = R"({"service":"ardvex","status":"ok"})";

struct ProbeLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds read;    // for the whole answer
  bool require_clean_close = false;  // a read that ends in an error fails the probe
};

// The probe request: kHealthProbeRequest, plus the secret header when a
// runner secret is given.
std::string health_probe_request(std::string_view runner_secret);

// An empty runner secret probes a front.
bool probe_health(uint16_t port, const ProbeLimits& limits, std::string_view runner_secret = {});

// The control probe of a front (pid-file rules, control client).
bool probe_serve_port_control(uint16_t port);
// Whether anything accepts a connection on the port, whatever it answers.
bool port_accepts_connections(uint16_t port);
// The control probe of a runner (supervision): same limits, with the secret,
// under ARDVEX_SERVE_TIME_SCALE.
bool probe_runner_control(uint16_t port, std::string_view runner_secret);

}  // namespace ardvex::serve
