// The raw liveness test of this engine's HTTP servers: one HTTP/1.0
// `GET /health` on 127.0.0.1 written by hand, and a look for the exact text
// "service":"ardvex" anywhere in what comes back. Another program on the
// port, a refused connection or a late answer all count as "not this engine".
#pragma once

#include <chrono>
#include <cstdint>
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

bool probe_health(uint16_t port, const ProbeLimits& limits);

// The control probe (pid-file rules, control client, runner supervision).
bool probe_serve_port_control(uint16_t port);

}  // namespace ardvex::serve
