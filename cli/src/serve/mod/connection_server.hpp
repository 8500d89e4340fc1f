// The HTTP/1.1 connection layer of both server processes: an httplib::Server
// whose connections wait in one epoll loop while they are idle (keep-alive)
// or still sending their request head, and reach a worker thread only once
// the head is complete. httplib's own routing, body reading and answer
// writing then run on that worker through a buffered stream. So idle and
// slow clients hold a descriptor and a few bytes, never a worker: after an
// answer the worker waits at most `next_request_wait` for the next request
// on the same connection (a keep-alive client that asks again at once skips
// two thread hand-overs), then gives the connection back to the loop.
//
// Invariants kept by the loop:
// - a request head must be complete within `head_deadline` of its first
//   byte and within `max_head_bytes`, else 408 or 431 and the connection
//   closes; a connection without a request in progress closes after
//   `idle_limit`;
// - at most `max_connections` are open, and at most
//   `max_connections_per_lan_address` from one address other than loopback;
//   when every slot is taken, the connection that has waited longest
//   without a request in progress gives its slot up (503 when it had begun
//   a head or never sent one, closed silently when idle after an answer),
//   so a client holding hundreds of half-sent connections cannot lock out
//   the next one; only when every slot serves a request is a new
//   connection refused with 503, as is one over its address's share;
// - an answer given before the request body was read (413, 401, 405 …)
//   reaches the client: the server stops writing, then reads and discards
//   what the client still sends for up to `linger` before it closes, so the
//   client's last writes are not met by a reset;
// - every complete head gets a worker at once, up to `max_workers`; beyond
//   them, heads outside /v1/ (health, status, admin) get one of
//   `reserve_workers` kept for them, so they never wait behind relayed chats;
// - pipelined requests are answered in order, and a client that half-closes
//   after sending still gets its whole answer: only a failed write or a reset
//   counts as a vanished peer, never the end of the client's sending.
//
// Bind with bind_to_port/bind_to_any_port, run serve(), end with stop()
// from any thread: open requests finish, the rest is closed.
#pragma once

#include <cpp-httplib/httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ardvex::serve {

struct ConnectionLimits {
  std::chrono::milliseconds head_deadline{10000};
  std::chrono::milliseconds idle_limit{30000};
  size_t max_head_bytes = 64 * 1024;
  size_t max_connections = 512;
  size_t max_connections_per_lan_address = 32;
  size_t min_workers = 4;
  size_t max_workers = 128;
  // Workers beyond max_workers that serve only requests outside /v1/
  // (health, status, admin) while every other worker holds a request.
  size_t reserve_workers = 8;
  std::chrono::milliseconds linger{5000};
  std::chrono::microseconds next_request_wait{2000};
  uint64_t linger_bytes = uint64_t{1} << 30;
};

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(ConnectionLimits limits = {});
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Serves the bound socket until stop(); false when serving could not start
  // or the listening socket failed.
  bool serve();

 private:
  struct Loop;
  friend struct Loop;
  ConnectionLimits limits_;
  std::unique_ptr<Loop> loop_;
};

// Whether the client of the request that this thread is serving has gone
// away. The end of the client's sending alone does not count (it may have
// half-closed and still be reading): then an interim "102 Processing" is
// written once, before the answer has started, and the reset that a closed
// peer answers it with shows on a later call. Always false outside a request
// served by a ConnectionServer, for HTTP/1.0 clients that only half-closed,
// and once the answer has started (a failed write tells then).
bool client_has_gone();

}  // namespace ardvex::serve
