// Idle keep-alive connections from the front to its runner, for the relay to
// reuse instead of connecting anew for every request. Each connection is
// kept under the runner port it was opened to; the runner's port changes
// when it is respawned, and a connection to any port but the one named last
// is closed, never handed out again. A connection comes back only after its
// answer was read to the end. At most kMaxIdle wait (the oldest go first),
// and one that has become readable while idle (the runner closed it, or sent
// bytes nobody asked for) is closed instead of handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ardvex/common/platform.hpp"

namespace ardvex::serve {

class UpstreamPool {
 public:
  static constexpr size_t kMaxIdle = 12;

  // Names the runner's current port (every request does, before it
  // connects); idle connections to any other port are closed.
  void use_port(uint16_t port);
  // use_port, then the newest idle connection that still looks open.
  std::optional<platform::UniqueFd> take(uint16_t port);
  // Keeps `fd`, opened to `port`, for a later request; closes it instead
  // when another port was named since.
  void give_back(uint16_t port, platform::UniqueFd fd);
  // Closes every idle connection (the runner was replaced).
  void clear();
  size_t idle_count() const;

 private:
  // Under the lock: makes `port` the current one, moving the connections to
  // the previous port into `dropped`.
  void name_port(uint16_t port, std::vector<platform::UniqueFd>& dropped);

  mutable std::mutex mu_;
  uint16_t port_ = 0;
  std::vector<platform::UniqueFd> idle_;  // oldest first, all to port_
};

}  // namespace ardvex::serve
