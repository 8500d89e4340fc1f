#include "ardvex/common/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ardvex::platform {
namespace {

// The handler's only way out; set once before the handlers are installed.
volatile sig_atomic_t g_signal_fd = -1;

void on_signal(int) {
  const int saved = errno;
  const char byte = 'I';
  if (g_signal_fd >= 0) {
    const ssize_t r = ::write(g_signal_fd, &byte, 1);
    (void)r;
  }
  errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(write_fd_, F_SETFL, O_NONBLOCK);
  }
  g_signal_fd = write_fd_;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

InterruptWatch& InterruptWatch::install() {
  static InterruptWatch watch;
  return watch;
}

WakeCause InterruptWatch::wait() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(read_fd_, &byte, 1);
    if (n == 1) return byte == 'I' ? WakeCause::Interrupt : WakeCause::Request;
    if (n < 0 && errno == EINTR) continue;
    // A broken pipe cannot deliver signals any more; treat it as a stop.
    return WakeCause::Interrupt;
  }
}

void InterruptWatch::request_wake() {
  const char byte = 'R';
  const ssize_t r = ::write(write_fd_, &byte, 1);
  (void)r;
}

}  // namespace ardvex::platform
