// Wall-clock time as Unix milliseconds, the stamp every sample and record
// carries; a clock before 1970 reads 0.
#pragma once

#include <chrono>
#include <cstdint>

namespace ardvex::cli {

inline std::uint64_t now_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace ardvex::cli
