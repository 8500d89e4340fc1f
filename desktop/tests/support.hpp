// Helpers shared by the desktop tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/update_frame.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/testing/loopback_port.hpp"

namespace ardvex::desktop::testing {

// The `ardvex` built beside the test program.
inline std::filesystem::path built_cli_program() {
  return platform::current_executable().value().parent_path() / "ardvex";
}

// Runs the event loop until `done()` holds or `timeout` passes; whether it
// held. For child processes and background work, whose time is not ours.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Which children of this test program `own_children` lists.
struct ChildFilter {
  bool running_only = false;  // leave out zombies
  std::string command_holds;  // only those whose command line (arguments joined by spaces) holds it
};

// Processes whose parent is this test program, zombies included unless the
// filter says otherwise: what a run left behind. Read from /proc.
inline std::vector<pid_t> own_children(const ChildFilter& filter = {}) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != ::getpid()) continue;
    if (filter.running_only && state == "Z") continue;
    if (!filter.command_holds.empty()) {
      std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find(filter.command_holds) == std::string::npos) continue;
    }
    children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

// Runs the event loop until the frame's background work has ended. Never a
// plain blocking wait: a follower waits for the UI thread's answer.
inline bool wait_for_background_work(UpdateFrame& frame,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const bool done = wait_until([&frame] { return frame.work().idle(); }, timeout);
  QCoreApplication::processEvents();
  return done;
}

// An executable shell script at `path` (a stand-in for a program).
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  {
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body;
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// A socket bound to a loopback port and listening (port 0: the kernel's
// pick); it accepts nothing itself and closes when dropped.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::uint16_t wanted = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wanted);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ::listen(fd_, 16) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port free a moment ago, below the range the kernel hands out
// for port 0, so no parallel test's server takes it before this test starts
// its own there; 0 when none was found.
inline std::uint16_t free_loopback_port() {
  return ardvex::testing::unused_loopback_port();
}

}  // namespace ardvex::desktop::testing
