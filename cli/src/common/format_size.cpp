#include "common/format_size.hpp"

#include <fmt/format.h>

namespace ardvex::cli {

std::string format_size(uint64_t bytes) {
  if (bytes < 1'000'000'000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

}  // namespace ardvex::cli
