#include "common/work_stop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace ardvex::desktop {
namespace {

// Which stop the calling thread carries and how far it reaches; set only
// by WorkStopScope.
thread_local const WorkStop* carried_stop = nullptr;
thread_local StopReach carried_reach = StopReach::RunsAndReads;

}  // namespace

WorkStop::WorkStop() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
}

WorkStop::~WorkStop() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void WorkStop::request() {
  // One byte is never read back, so the pipe stays readable for good.
  if (write_fd_ < 0 || requested()) return;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(write_fd_, &byte, 1);
}

bool WorkStop::requested() const {
  if (read_fd_ < 0) return false;
  pollfd pfd{read_fd_, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

const WorkStop* current_run_stop() { return carried_reach == StopReach::RunsAndReads ? carried_stop : nullptr; }

bool work_stop_requested() { return carried_stop && carried_stop->requested(); }

void sleep_unless_stopped(std::chrono::milliseconds time) {
  const WorkStop* stop = current_run_stop();
  if (!stop || stop->fd() < 0) {
    std::this_thread::sleep_for(time);
    return;
  }
  pollfd pfd{stop->fd(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return;
  }
}

WorkStopScope::WorkStopScope(const WorkStop& stop, StopReach reach)
    : previous_stop_(carried_stop), previous_reach_(carried_reach) {
  carried_stop = &stop;
  carried_reach = reach;
}

WorkStopScope::~WorkStopScope() {
  carried_stop = previous_stop_;
  carried_reach = previous_reach_;
}

}  // namespace ardvex::desktop
