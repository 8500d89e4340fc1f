#include "serve/mod/connection_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ardvex/common/thread_name.hpp"

namespace ardvex::serve {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 16384;
constexpr std::chrono::milliseconds kSweepEvery{100};
constexpr std::chrono::milliseconds kRefusalLinger{1000};
constexpr size_t kMaxLingeringRefusals = 64;
// Accepted per turn of the loop, so that the heads of connections accepted
// just before are read before a flood of new ones can push them out.
constexpr size_t kAcceptBatch = 64;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kProcessing = "HTTP/1.1 102 Processing\r\n\r\n";

constexpr std::string_view kTooManyConnectionsText = "连接数已达上限，请稍后重试";
constexpr std::string_view kHeadTimeoutText = "请求头接收超时";
constexpr std::string_view kHeadTooLargeText = "请求头过大";
constexpr std::string_view kNoWorkerThreadText = "服务器暂时无法受理更多请求，请稍后重试";
constexpr int kNoWorkerRetryAfterSeconds = 1;

// An answer the loop writes itself, before httplib saw the request.
std::string raw_answer(int status, std::string_view reason, std::string_view message,
                       std::optional<int> retry_after_seconds = std::nullopt) {
  const std::string type = status < 500 ? "invalid_request_error" : "server_error";
  std::string body = R"({"error":{"message":")";
  body.append(message).append(R"(","type":")").append(type).append(R"("}})");
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out.append(reason).append("\r\nContent-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\nConnection: close\r\n");
  if (retry_after_seconds) out.append("Retry-After: ").append(std::to_string(*retry_after_seconds)).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

bool is_loopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
  }
  return false;
}

void address_text(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

void send_best_effort(int fd, std::string_view bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool wait_fd(int fd, short events, int timeout_ms, short* revents = nullptr) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (revents != nullptr) *revents = r > 0 ? p.revents : 0;
    return r > 0;
  }
}

int to_ms(time_t sec, time_t usec) {
  return static_cast<int>(sec * 1000 + usec / 1000);
}

enum class Phase { Idle, Head, Busy, Lingering };

struct Connection {
  int fd = -1;
  std::string remote_addr;
  int remote_port = 0;
  std::string local_addr;
  int local_port = 0;
  bool lan = false;
  Phase phase = Phase::Idle;
  Clock::time_point deadline;
  std::string buf;  // bytes read but not yet consumed, from `pos`
  size_t pos = 0;
  bool eof = false;
  // Set by the worker, applied by the loop: the worker never changes `phase`.
  enum class After { KeepAlive, Linger, Close } after = After::KeepAlive;
  bool refusal = false;             // refused at accept, lingering briefly
  bool doomed = false;              // gives its slot up once the loop's turn ends
  Clock::time_point waiting_since;  // entered Idle: connected, or last answer given
  size_t served = 0;                // requests answered on this connection
  uint64_t discarded = 0;
  uint64_t linger_budget = 0;
  std::list<Connection>::iterator self;

  size_t buffered() const { return buf.size() - pos; }
  bool head_complete() const { return buf.find(kHeadEnd, pos) != std::string::npos; }
  void compact() {
    if (pos == 0) return;
    buf.erase(0, pos);
    pos = 0;
  }
};

// Whether the buffered request head asks for a route under /v1/ (the relayed
// API, whose answers may stream for minutes); anything else is short.
bool names_v1_route(const Connection& c) {
  const std::string_view head = std::string_view(c.buf).substr(c.pos);
  const size_t space = head.find(' ');
  return space != std::string_view::npos && head.substr(space + 1).starts_with("/v1/");
}

// httplib's view of one connection while a worker serves it: bytes the loop
// already read come first, then the socket. Only a write failure or a reset
// makes the peer dead; the end of its sending does not.
class ClientStream final : public httplib::Stream {
 public:
  ClientStream(Connection& c, int read_ms, int write_ms) : c_(c), read_ms_(read_ms), write_ms_(write_ms) {}

  bool says_close() const { return says_close_; }

  void begin_request(bool http10) {
    http10_ = http10;
    says_close_ = false;
    written_ = 0;
    probed_ = false;
    start_ = Clock::now();
  }

  bool is_readable() const override { return c_.buffered() > 0; }
  bool wait_readable() const override { return c_.buffered() > 0 || wait_fd(c_.fd, POLLIN, read_ms_); }
  // The socket is taken to have room until a send says otherwise: write()
  // waits for room itself, and httplib asks is_peer_alive() next anyway.
  bool wait_writable() const override { return !write_failed_; }
  bool is_peer_alive() const override {
    short revents = 0;
    wait_fd(c_.fd, POLLOUT, 0, &revents);
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.buffered() == 0) {
      if (c_.eof) return 0;
      c_.buf.clear();
      c_.pos = 0;
      if (size >= kReadChunk) return recv_into(ptr, size);
      c_.buf.resize(kReadChunk);
      const ssize_t n = recv_into(c_.buf.data(), kReadChunk);
      c_.buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, c_.buffered());
    std::memcpy(ptr, c_.buf.data() + c_.pos, n);
    c_.pos += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (write_failed_) return -1;
    if (size == 0) return 0;
    if (written_ == 0) {
      // httplib says "Connection: close" on every error answer, but only
      // ends the connection itself when a request body was left unread.
      const std::string_view head(ptr, size);
      const size_t end = head.find(kHeadEnd);
      const std::string_view fields = end == std::string_view::npos ? head : head.substr(0, end + 2);
      says_close_ = fields.find("\r\nConnection: close\r\n") != std::string_view::npos;
    }
    for (;;) {
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n > 0) {
        written_ += static_cast<size_t>(n);
        return n;
      }
      if (n < 0 && errno == EINTR) continue;
      short revents = 0;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
          wait_fd(c_.fd, POLLOUT, write_ms_, &revents) && (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        continue;
      }
      write_failed_ = true;
      return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.remote_addr;
    port = c_.remote_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local_addr;
    port = c_.local_port;
  }
  socket_t socket() const override { return c_.fd; }
  time_t duration() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  void set_read_timeout(time_t sec, time_t usec) override { read_ms_ = to_ms(sec, usec); }

  const char* buffered_data(size_t& size) const override {
    size = c_.buffered();
    return size > 0 ? c_.buf.data() + c_.pos : nullptr;
  }
  void consume_buffered(size_t size) override { c_.pos += std::min(size, c_.buffered()); }

  bool peer_gone() {
    short revents = 0;
    wait_fd(c_.fd, POLLIN | POLLRDHUP, 0, &revents);
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
    if ((revents & POLLRDHUP) == 0) return false;
    // Half-closed or closed: a closed peer answers the interim reply with a reset.
    if (probed_ || http10_ || written_ > 0) return false;
    probed_ = true;
    const ssize_t n = ::send(c_.fd, kProcessing.data(), kProcessing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 && (errno == EPIPE || errno == ECONNRESET);
  }

 private:
  ssize_t recv_into(char* ptr, size_t size) {
    if (!wait_fd(c_.fd, POLLIN, read_ms_)) {
      error_ = httplib::Error::Timeout;
      return -1;
    }
    for (;;) {
      const ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_fd(c_.fd, POLLIN, read_ms_)) return -1;
        continue;
      }
      if (n == 0) c_.eof = true;
      return n;
    }
  }

  Connection& c_;
  int read_ms_;
  int write_ms_;
  bool http10_ = false;
  bool probed_ = false;
  bool says_close_ = false;
  bool write_failed_ = false;
  size_t written_ = 0;
  Clock::time_point start_ = Clock::now();
};

thread_local ClientStream* serving_stream = nullptr;

}  // namespace

bool client_has_gone() {
  return serving_stream != nullptr && serving_stream->peer_gone();
}

struct ConnectionServer::Loop {
  ConnectionServer& server;
  const ConnectionLimits& limits;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::list<Connection> connections;
  std::map<std::string, size_t> per_address;
  size_t refusals_lingering = 0;
  std::vector<Connection*> doomed;
  bool stopping = false;

  // Shared with the workers.
  std::mutex mu;
  std::condition_variable work_ready;
  std::condition_variable short_work_ready;
  std::deque<Connection*> ready;
  std::deque<Connection*> short_requests;  // heads outside /v1/, served first
  std::vector<Connection*> returned;
  std::vector<std::thread> workers;
  size_t reserve_workers = 0;  // of `workers`, those that serve only short requests
  size_t idle_workers = 0;
  size_t idle_reserve = 0;
  size_t busy = 0;
  bool closing = false;
  std::atomic<bool> stop_seen{false};

  Loop(ConnectionServer& s, const ConnectionLimits& l) : server(s), limits(l) {}

  ~Loop() {
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void watch(Connection& c) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = &c;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &ev);
  }
  void unwatch(Connection& c) { ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr); }

  void close_connection(Connection& c) {
    if (c.refusal) --refusals_lingering;
    if (c.doomed) std::erase(doomed, &c);
    unwatch(c);
    ::close(c.fd);
    if (c.lan) {
      auto it = per_address.find(c.remote_addr);
      if (it != per_address.end() && --it->second == 0) per_address.erase(it);
    }
    connections.erase(c.self);
  }

  // Stops writing and reads what the client still sends, so that an answer
  // written before its request was read is not destroyed by a reset.
  void linger(Connection& c, std::chrono::milliseconds how_long) {
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Lingering;
    c.deadline = Clock::now() + how_long;
    c.linger_budget = limits.linger_bytes;
    c.buf.clear();
    c.pos = 0;
  }

  void answer_and_close(Connection& c, int status, std::string_view reason, std::string_view message) {
    send_best_effort(c.fd, raw_answer(status, reason, message));
    if (c.eof) {
      close_connection(c);
      return;
    }
    linger(c, limits.linger);
  }

  void accept_all(int listen_fd) {
    for (size_t accepted = 0; accepted < kAcceptBatch; ++accepted) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd =
          ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors until a connection closes
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Connection& c = connections.emplace_back();
      c.self = std::prev(connections.end());
      c.fd = fd;
      address_text(addr, c.remote_addr, c.remote_port);
      sockaddr_storage local{};
      socklen_t local_len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
        address_text(local, c.local_addr, c.local_port);
      }
      c.lan = !is_loopback(addr);
      watch(c);
      const size_t open = connections.size() - refusals_lingering - doomed.size();
      const bool over_address = c.lan && per_address[c.remote_addr] >= limits.max_connections_per_lan_address;
      if (c.lan) ++per_address[c.remote_addr];
      c.phase = Phase::Idle;
      c.waiting_since = Clock::now();
      c.deadline = c.waiting_since + limits.idle_limit;
      if (over_address) {
        refuse(c);
        continue;
      }
      if (open <= limits.max_connections) continue;
      // Every slot is taken. Connections that only wait (for their first
      // head, or idle between requests) cost the server nothing but a slot,
      // and whoever holds hundreds of them must not lock everyone else out
      // (all local clients share one address): the one that has waited
      // longest gives its slot up. Only when every slot serves a request is
      // the newcomer refused.
      if (Connection* victim = longest_waiting(c)) {
        victim->doomed = true;
        doomed.push_back(victim);
      } else {
        refuse(c);
      }
    }
  }

  void refuse(Connection& c) {
    if (refusals_lingering >= kMaxLingeringRefusals) {
      close_connection(c);
      return;
    }
    send_best_effort(c.fd, raw_answer(503, "Service Unavailable", kTooManyConnectionsText));
    linger(c, kRefusalLinger);
    c.refusal = true;
    c.linger_budget = limits.max_head_bytes;
    ++refusals_lingering;
  }

  Connection* longest_waiting(const Connection& newcomer) {
    Connection* oldest = nullptr;
    for (Connection& c : connections) {
      if (&c == &newcomer || c.refusal || c.doomed) continue;
      if (c.phase != Phase::Idle && c.phase != Phase::Head) continue;
      if (oldest == nullptr || c.waiting_since < oldest->waiting_since) oldest = &c;
    }
    return oldest;
  }

  // Closed only once the loop's turn has ended: the events of that turn may
  // still name them.
  void close_doomed() {
    while (!doomed.empty()) {
      Connection& c = *doomed.back();
      doomed.pop_back();
      c.doomed = false;
      if (c.phase == Phase::Idle && c.served > 0) {
        close_connection(c);  // between requests: a client reconnects without a word
      } else if (c.phase == Phase::Idle || c.phase == Phase::Head) {
        refuse(c);
      }
      // Its head completed meanwhile: it is served, and the table is over by one for a while.
    }
  }

  // Reads what the socket holds into the connection's buffer.
  void read_available(Connection& c) {
    char tmp[kReadChunk];
    while (!c.eof && c.buffered() <= limits.max_head_bytes) {
      const ssize_t n = ::recv(c.fd, tmp, sizeof tmp, 0);
      if (n > 0) {
        c.buf.append(tmp, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        c.eof = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.eof = true;
      break;
    }
  }

  void on_readable(Connection& c) {
    if (c.phase == Phase::Lingering) {
      char tmp[kReadChunk];
      for (;;) {
        const ssize_t n = ::recv(c.fd, tmp, sizeof tmp, 0);
        if (n > 0) {
          c.discarded += static_cast<uint64_t>(n);
          if (c.discarded > c.linger_budget) break;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break;
      }
      close_connection(c);
      return;
    }
    read_available(c);
    advance(c);
  }

  // Decides what a connection in the loop waits for next.
  void advance(Connection& c) {
    if (c.buffered() > 0 && c.phase == Phase::Idle) {
      c.phase = Phase::Head;
      c.deadline = Clock::now() + limits.head_deadline;
    }
    if (c.phase == Phase::Head && c.head_complete()) {
      dispatch(c);
      return;
    }
    if (c.buffered() > limits.max_head_bytes) {
      answer_and_close(c, 431, "Request Header Fields Too Large", kHeadTooLargeText);
      return;
    }
    if (c.eof) close_connection(c);
  }

  void dispatch(Connection& c) {
    unwatch(c);
    c.phase = Phase::Busy;
    const bool short_request = !names_v1_route(c);
    std::unique_lock lock(mu);
    ++busy;
    auto& queue = short_request ? short_requests : ready;
    queue.push_back(&c);
    // A worker counts as idle from its wake-up until it runs, so only the
    // idle workers that no queued connection has claimed can take this one;
    // trusting the count alone left a burst queued behind a few long answers.
    if (short_requests.size() + ready.size() <= idle_workers) {
      work_ready.notify_one();
    } else if (workers.size() - reserve_workers < limits.max_workers) {
      if (!start_worker(false)) refuse_unserved(c, queue, lock);
    } else if (!short_request) {
      work_ready.notify_one();
    } else if (short_requests.size() > idle_reserve && reserve_workers < limits.reserve_workers) {
      // Every worker holds a request: health, status and admin reads still
      // never wait behind the chats.
      ++reserve_workers;
      if (!start_worker(true)) {
        // The workers that exist take short requests first.
        --reserve_workers;
        work_ready.notify_one();
      }
    } else {
      short_work_ready.notify_one();
    }
  }

  // A thread the system will not give (threads or address space used up)
  // costs one request, never the server.
  bool start_worker(bool reserve) {
    try {
      workers.emplace_back([this, reserve] { work(reserve); });
      return true;
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // The request no worker can take: answered at once, with when to retry.
  void refuse_unserved(Connection& c, std::deque<Connection*>& queue, std::unique_lock<std::mutex>& lock) {
    std::erase(queue, &c);
    --busy;
    lock.unlock();
    watch(c);
    send_best_effort(c.fd, raw_answer(503, "Service Unavailable", kNoWorkerThreadText, kNoWorkerRetryAfterSeconds));
    if (c.eof) {
      close_connection(c);
      return;
    }
    linger(c, limits.linger);
  }

  void sweep(Clock::time_point now) {
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = *it++;
      if (c.phase == Phase::Busy || now < c.deadline) continue;
      if (c.phase == Phase::Head) {
        answer_and_close(c, 408, "Request Timeout", kHeadTimeoutText);
      } else {
        close_connection(c);
      }
    }
  }

  void take_returned() {
    std::vector<Connection*> back;
    {
      std::lock_guard lock(mu);
      back.swap(returned);
    }
    uint64_t drained = 0;
    (void)!::read(wake_fd, &drained, sizeof drained);
    for (Connection* c : back) {
      if (stopping || c->after == Connection::After::Close) {
        close_connection(*c);
        continue;
      }
      watch(*c);
      if (c->after == Connection::After::Linger) {
        linger(*c, limits.linger);
        continue;
      }
      c->compact();
      c->phase = Phase::Idle;
      c->waiting_since = Clock::now();
      c->deadline = c->waiting_since + limits.idle_limit;
      advance(*c);
    }
  }

  // Serves requests on the connection while complete heads are buffered; a
  // reserve worker hands a head under /v1/ back to the loop.
  void serve_connection(Connection& c, bool reserve) {
    ClientStream stream(c, to_ms(server.read_timeout_sec_, server.read_timeout_usec_),
                        to_ms(server.write_timeout_sec_, server.write_timeout_usec_));
    serving_stream = &stream;
    for (;;) {
      const bool last = stop_seen.load() || c.served + 1 >= server.keep_alive_max_count_;
      bool connection_closed = false;
      const bool ok = server.serve_guarded([&] {
        return server.process_request(
            stream, c.remote_addr, c.remote_port, c.local_addr, c.local_port, last, connection_closed,
            [&](httplib::Request& req) { stream.begin_request(req.version == "HTTP/1.0"); });
      });
      ++c.served;
      c.after = Connection::After::KeepAlive;
      if (!ok) {
        c.after = Connection::After::Close;
        break;
      }
      if (connection_closed || last || stream.says_close()) {
        c.after = c.eof ? Connection::After::Close : Connection::After::Linger;
        break;
      }
      if ((c.buffered() == 0 || !c.head_complete()) && !next_head_arrives(c)) break;
      if (reserve && names_v1_route(c)) break;
    }
    serving_stream = nullptr;
  }

  // Waits a moment for the client's next request head; whatever arrived by
  // then (a partial head, the end of its sending) goes on to the loop.
  bool next_head_arrives(Connection& c) {
    if (limits.next_request_wait.count() <= 0 || stop_seen.load() || c.eof) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.next_request_wait);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((limits.next_request_wait - seconds).count() * 1000)};
    pollfd p{c.fd, POLLIN, 0};
    int r;
    do {
      r = ::ppoll(&p, 1, &wait, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    c.compact();
    read_available(c);
    return c.head_complete() && !stop_seen.load();
  }

  // A reserve worker takes only short requests; the others take them first.
  Connection* next_connection(std::unique_lock<std::mutex>& lock, bool reserve) {
    if (reserve) {
      ++idle_reserve;
      short_work_ready.wait(lock, [&] { return closing || !short_requests.empty(); });
      --idle_reserve;
    } else {
      ++idle_workers;
      work_ready.wait(lock, [&] { return closing || !short_requests.empty() || !ready.empty(); });
      --idle_workers;
    }
    auto& queue = reserve || !short_requests.empty() ? short_requests : ready;
    if (queue.empty()) return nullptr;
    Connection* c = queue.front();
    queue.pop_front();
    return c;
  }

  void work(bool reserve) {
    platform::set_thread_name("http-worker");
    std::unique_lock lock(mu);
    for (;;) {
      Connection* c = next_connection(lock, reserve);
      if (c == nullptr) return;
      lock.unlock();
      serve_connection(*c, reserve);
      lock.lock();
      --busy;
      returned.push_back(c);
      const uint64_t one = 1;
      (void)!::write(wake_fd, &one, sizeof one);
    }
  }

  bool run() {
    const int listen_fd = server.svr_sock_.load();
    if (listen_fd == INVALID_SOCKET) return false;
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd < 0 || wake_fd < 0) return false;
    ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
    ev.data.ptr = this;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);

    {
      std::lock_guard lock(mu);
      // Those that cannot start now are started on demand.
      for (size_t i = 0; i < limits.min_workers; ++i) {
        if (!start_worker(false)) break;
      }
    }
    bool failed = false;
    auto last_sweep = Clock::now();
    std::array<epoll_event, 128> events{};
    while (!stopping || busy_count() > 0) {
      const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()),
                                 static_cast<int>(kSweepEvery.count()));
      if (n < 0 && errno != EINTR) {
        failed = true;
        break;
      }
      if (!stopping && server.svr_sock_.load() == INVALID_SOCKET) {
        begin_stop();
        continue;  // the events may name connections just closed
      }
      for (int i = 0; i < n; ++i) {
        void* tag = events[static_cast<size_t>(i)].data.ptr;
        if (tag == nullptr) {
          if (!stopping) accept_all(listen_fd);
        } else if (tag == this) {
          take_returned();
        } else {
          on_readable(*static_cast<Connection*>(tag));
        }
      }
      close_doomed();
      const auto now = Clock::now();
      if (now - last_sweep >= kSweepEvery) {
        sweep(now);
        last_sweep = now;
      }
    }
    take_returned();
    {
      std::lock_guard lock(mu);
      closing = true;
    }
    work_ready.notify_all();
    short_work_ready.notify_all();
    for (auto& t : workers) t.join();
    while (!connections.empty()) close_connection(connections.front());
    return !failed;
  }

  size_t busy_count() {
    std::lock_guard lock(mu);
    return busy;
  }

  void begin_stop() {
    stopping = true;
    stop_seen = true;
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = *it++;
      if (c.phase != Phase::Busy) close_connection(c);
    }
  }
};

ConnectionServer::ConnectionServer(ConnectionLimits limits) : limits_(limits) {
  keep_alive_timeout_sec_ =
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_limit).count());
}

ConnectionServer::~ConnectionServer() = default;

bool ConnectionServer::serve() {
  loop_ = std::make_unique<Loop>(*this, limits_);
  const bool ok = loop_->run();
  loop_.reset();
  return ok;
}

}  // namespace ardvex::serve
