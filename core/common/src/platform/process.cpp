#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto v = env_value(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void set_env_if_unset(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 0);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool random_bytes(std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

unsigned current_pid() {
  return static_cast<unsigned>(::getpid());
}

std::string_view onnxruntime_library_name() {
  return "libonnxruntime.so";
}

}  // namespace ardvex::platform
