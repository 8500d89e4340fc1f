// Ctrl+C (SIGINT) and SIGTERM as an event a thread can wait for, together
// with wake-ups from inside the process (an admin stop request). The signal
// handler only writes one byte to a pipe, which is all a handler may safely
// do; the waiting thread reads which of the two came first. SIGPIPE is
// ignored once this is installed, so a vanished peer shows up as a write
// error instead of ending the process.
#pragma once

namespace ardvex::platform {

enum class WakeCause { Interrupt, Request };

class InterruptWatch {
 public:
  // Installs the handlers; one watch per process.
  static InterruptWatch& install();

  // Blocks until Ctrl+C/SIGTERM or request_wake().
  WakeCause wait();
  // Callable from any thread.
  void request_wake();
  // Readable whenever wait() would return at once, for an event loop that
  // watches descriptors instead of blocking in wait().
  int wait_fd() const { return read_fd_; }

 private:
  InterruptWatch();
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace ardvex::platform
