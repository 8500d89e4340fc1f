// Where the local engine listens and whether it answers: the port is read
// from the active profile once per process (a later `config set
// serve-port` reaches the desktop after a restart), the address is always
// the IPv4 loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/ui_notice.hpp"

namespace ardvex::desktop {

// Where the engine listens when the configuration names no port.
inline constexpr std::uint16_t kDefaultEnginePort = 11520;

// "http://127.0.0.1:<port>" followed by `path`.
std::string engine_url(std::uint16_t port, std::string_view path);

// The profile's `serve_port`, or kDefaultEnginePort when the configuration
// cannot be read; fixed by the first call.
std::uint16_t engine_port();

// True when an ardvex engine answers GET /health on `port` within `timeout`
// (connecting included). Whether it is this profile's engine only `serve
// status` can say (app/engine_status.hpp): the port probed is always one it
// named or one the desktop has just started an engine on.
bool probe_engine_health(std::uint16_t port, std::chrono::milliseconds timeout);

// The user text for an engine call to `port` that got no reply: the engine
// is slow when it still answers its health probe there, else unreachable.
std::string engine_transport_failure_text(std::uint16_t port);
UiNotice engine_transport_failure_notice(std::uint16_t port);

}  // namespace ardvex::desktop
