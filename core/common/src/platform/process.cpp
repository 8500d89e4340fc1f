#include <unistd.h>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

unsigned current_pid() { return static_cast<unsigned>(::getpid()); }

}  // namespace ardvex::platform
