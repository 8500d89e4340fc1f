#include "serve/proxy/upstream_pool.hpp"

#include "ardvex/common/tcp.hpp"

namespace ardvex::serve {

void UpstreamPool::use_port(uint16_t port) {
  std::vector<platform::UniqueFd> dropped;  // closed outside the lock
  std::lock_guard lock(mu_);
  name_port(port, dropped);
}

void UpstreamPool::name_port(uint16_t port, std::vector<platform::UniqueFd>& dropped) {
  if (port == port_) return;
  dropped.swap(idle_);
  port_ = port;
}

std::optional<platform::UniqueFd> UpstreamPool::take(uint16_t port) {
  std::vector<platform::UniqueFd> dropped;  // closed outside the lock
  std::optional<platform::UniqueFd> out;
  std::lock_guard lock(mu_);
  name_port(port, dropped);
  while (!idle_.empty()) {
    platform::UniqueFd fd = std::move(idle_.back());
    idle_.pop_back();
    if (platform::tcp_idle_and_open(fd)) {
      out = std::move(fd);
      break;
    }
    dropped.push_back(std::move(fd));
  }
  return out;
}

void UpstreamPool::give_back(uint16_t port, platform::UniqueFd fd) {
  // Whether it is still open is asked when it is taken: asking here as well
  // would cost every request a second look.
  std::optional<platform::UniqueFd> evicted;  // closed outside the lock
  std::lock_guard lock(mu_);
  // Every request names the port before it connects, so another port here
  // means the runner this connection reaches was replaced meanwhile.
  if (port != port_) return;
  if (idle_.size() >= kMaxIdle) {
    evicted = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
  idle_.push_back(std::move(fd));
}

void UpstreamPool::clear() {
  std::vector<platform::UniqueFd> dropped;  // closed outside the lock
  std::lock_guard lock(mu_);
  dropped.swap(idle_);
}

size_t UpstreamPool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace ardvex::serve
