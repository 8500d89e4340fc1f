#include "ardvex/common/crash_point.hpp"

#include "ardvex/common/platform.hpp"

namespace ardvex {

void crash_point(std::string_view step) {
  const auto wanted = platform::env_nonempty(kCrashPointEnv);
  if (wanted && *wanted == step) platform::die_abruptly();
}

}  // namespace ardvex
