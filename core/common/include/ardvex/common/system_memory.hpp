// Total and available physical memory of the machine, from /proc/meminfo.
#pragma once

#include <cstdint>
#include <optional>

namespace ardvex::platform {

struct SystemMemory {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// Nothing when the figures cannot be read.
std::optional<SystemMemory> read_system_memory();

}  // namespace ardvex::platform
