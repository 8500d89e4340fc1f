#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

unsigned current_pid() { return static_cast<unsigned>(::getpid()); }

bool process_exists(unsigned pid) {
  if (pid == 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void die_abruptly() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

void bound_allocator_arenas(int arenas) {
  ::mallopt(M_ARENA_MAX, arenas);
}

}  // namespace ardvex::platform
