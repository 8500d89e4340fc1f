// Helpers shared by the desktop tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ardvex/common/child_process.hpp"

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

// Processes whose parent is this test program, zombies included: what a
// run left behind. Read from /proc.
inline std::vector<pid_t> children_of_this_process() {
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
    if (rest >> state >> ppid && ppid == ::getpid()) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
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

}  // namespace ardvex::desktop::testing
