// Ports for test servers that no parallel test can take from them.
#pragma once

#include <cstdint>

namespace ardvex::testing {

// A port free on 127.0.0.1 right now, chosen below the ephemeral range: no
// server of a parallel test binding port 0 and no outgoing connection can
// take it between this check and its use (0 when none was found).
std::uint16_t unused_loopback_port();

}  // namespace ardvex::testing
