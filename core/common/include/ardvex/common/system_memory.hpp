// Total and available physical memory of the machine, from /proc/meminfo.
// Invariant: figures are given only when both are known and the total is
// not zero; anything less is "unknown", never a made-up zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ardvex::platform {

struct SystemMemory {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// Nothing when the figures cannot be read.
std::optional<SystemMemory> read_system_memory();
// The same from the text of /proc/meminfo (MemTotal and MemAvailable in kB).
std::optional<SystemMemory> parse_meminfo(std::string_view text);

}  // namespace ardvex::platform
