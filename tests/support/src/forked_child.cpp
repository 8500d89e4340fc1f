#include "ardvex/testing/forked_child.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace ardvex::testing {

void ChildSignals::ready() {
  char c = 1;
  while (::write(ready_fd_, &c, 1) < 0 && errno == EINTR) {
  }
}

void ChildSignals::wait_for_release() {
  char c;
  while (::read(release_fd_, &c, 1) < 0 && errno == EINTR) {
  }
}

ForkedChild::ForkedChild(const std::function<int(ChildSignals&)>& body) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    ChildSignals signals(ready[1], release[0]);
    int code = 111;
    try {
      code = body(signals);
    } catch (...) {
      code = 112;
    }
    // Skip the parent's atexit handlers and gtest's reporting.
    ::_exit(code);
  }
  ::close(ready[1]);
  ::close(release[0]);
  ready_read_ = ready[0];
  release_write_ = release[1];
}

ForkedChild::~ForkedChild() {
  if (!reaped_) {
    kill();
    wait();
  }
  if (ready_read_ >= 0) ::close(ready_read_);
  if (release_write_ >= 0) ::close(release_write_);
}

bool ForkedChild::wait_ready() {
  char c;
  ssize_t n;
  while ((n = ::read(ready_read_, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

void ForkedChild::release() {
  if (release_write_ >= 0) {
    ::close(release_write_);
    release_write_ = -1;
  }
}

void ForkedChild::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

int ForkedChild::wait() {
  if (!reaped_) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return status_;
}

}  // namespace ardvex::testing
