// Runs a function in a forked child process, for tests that need a second
// real process (lock holders, concurrent writers). The child can tell the
// parent it is ready and wait to be released, so a test can order the two
// processes without sleeping. The child ends with the function's result as
// its exit status; a child still running when the fixture drops is killed.
#pragma once

#include <sys/types.h>

#include <functional>

namespace ardvex::testing {

class ChildSignals {
 public:
  ChildSignals(int ready_fd, int release_fd) : ready_fd_(ready_fd), release_fd_(release_fd) {}
  void ready();             // wakes the parent's wait_ready()
  void wait_for_release();  // returns once the parent calls release() or ends

 private:
  int ready_fd_;
  int release_fd_;
};

class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int(ChildSignals&)>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  // False when the child ended without signalling.
  bool wait_ready();
  void release();
  // SIGKILL, as a crash would end it.
  void kill();
  // The exit status, or -1 when the child did not exit normally.
  int wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int ready_read_ = -1;
  int release_write_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace ardvex::testing
