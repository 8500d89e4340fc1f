#include <sys/random.h>

#include <cerrno>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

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

}  // namespace ardvex::platform
