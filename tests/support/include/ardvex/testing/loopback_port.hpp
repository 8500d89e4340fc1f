// Ports for test servers that no parallel test can take from them.
#pragma once

#include <cstdint>

namespace ardvex::testing {

// A port free on 127.0.0.1 right now, chosen below the ephemeral range: no
// server of a parallel test binding port 0 and no outgoing connection can
// take it between this check and its use (0 when none was found).
std::uint16_t unused_loopback_port();

// A port on 127.0.0.1 held bound and never listening while this lives:
// connecting is refused, and no other server of this or a parallel test can
// take it, as a port a test freed could be (0 when binding failed).
class DeadPort {
 public:
  DeadPort();
  ~DeadPort();
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ardvex::testing
