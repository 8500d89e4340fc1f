#include "ardvex/common/system_memory.hpp"

#include <algorithm>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {
namespace {

// The number after "<key>:" on the line that starts with that key.
std::optional<uint64_t> field_kib(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    uint64_t value = 0;
    bool any = false;
    for (const char c : line.substr(key.size() + 1)) {
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        any = true;
      } else if (any) {
        break;
      }
    }
    if (any) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SystemMemory> parse_meminfo(std::string_view text) {
  const auto total = field_kib(text, "MemTotal");
  const auto available = field_kib(text, "MemAvailable");
  if (!total || *total == 0 || !available) return std::nullopt;
  return SystemMemory{*total * 1024, *available * 1024};
}

std::optional<SystemMemory> read_system_memory() {
  const auto text = read_whole_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return parse_meminfo(*text);
}

}  // namespace ardvex::platform
