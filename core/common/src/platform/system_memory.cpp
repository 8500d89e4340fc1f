#include "ardvex/common/system_memory.hpp"

#include <cstdio>
#include <cstring>

namespace ardvex::platform {

std::optional<SystemMemory> read_system_memory() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return std::nullopt;
  SystemMemory mem;
  bool have_total = false;
  bool have_available = false;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) {
      mem.total_bytes = kib * 1024;
      have_total = true;
    } else if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      mem.available_bytes = kib * 1024;
      have_available = true;
    }
  }
  std::fclose(f);
  if (!have_total || !have_available) return std::nullopt;
  return mem;
}

}  // namespace ardvex::platform
