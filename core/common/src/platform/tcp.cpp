#include "ardvex/common/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ardvex::platform {
namespace {

std::error_code errno_code(int err) {
  return {err, std::system_category()};
}

// Waits for `events`; false with ec set on time-out or failure.
bool wait_for(int fd, short events, OptionalTimeout limit, std::error_code& ec) {
  pollfd p{fd, events, 0};
  const int ms = limit ? static_cast<int>(limit->count()) : -1;
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) {
      ec = std::make_error_code(std::errc::timed_out);
      return false;
    }
    if (errno != EINTR) {
      ec = errno_code(errno);
      return false;
    }
  }
}

}  // namespace

std::expected<UniqueFd, std::error_code> tcp_connect_loopback(uint16_t port, OptionalTimeout limit) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::unexpected(errno_code(errno));
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno_code(errno));
    std::error_code ec;
    if (!wait_for(fd.get(), POLLOUT, limit, ec)) return std::unexpected(ec);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return std::unexpected(errno_code(errno));
    if (err != 0) return std::unexpected(errno_code(err));
  }
  return fd;
}

std::error_code tcp_write_all(const UniqueFd& fd, std::string_view bytes, OptionalTimeout limit) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::error_code ec;
      if (!wait_for(fd.get(), POLLOUT, limit, ec)) return ec;
      continue;
    }
    return errno_code(n < 0 ? errno : EPIPE);
  }
  return {};
}

std::expected<size_t, std::error_code> tcp_read_some(const UniqueFd& fd, char* buffer, size_t size,
                                                     OptionalTimeout limit) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_code(errno));
    std::error_code ec;
    if (!wait_for(fd.get(), POLLIN, limit, ec)) return std::unexpected(ec);
  }
}

void tcp_shutdown_write(const UniqueFd& fd) {
  ::shutdown(fd.get(), SHUT_WR);
}

bool tcp_idle_and_open(const UniqueFd& fd) {
  if (!fd.valid()) return false;
  pollfd p{fd.get(), POLLIN | POLLRDHUP, 0};
  for (;;) {
    const int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    return r == 0;
  }
}

}  // namespace ardvex::platform

namespace ardvex::platform {

void set_listen_socket_options(int fd) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

}  // namespace ardvex::platform
