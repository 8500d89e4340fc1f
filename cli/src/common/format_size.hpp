// Sizes for people, in decimal units: "12.3 MB" below 1 GB, else "4.5 GB".
#pragma once

#include <cstdint>
#include <string>

namespace ardvex::cli {

std::string format_size(uint64_t bytes);

}  // namespace ardvex::cli
