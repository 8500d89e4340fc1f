// Waits and intervals that a setting may change: the product's value is
// the fallback, and a test shortens it through the variable.
#pragma once

#include <chrono>

namespace ardvex::platform {

// The variable as a whole number of milliseconds, at least `minimum`;
// `fallback` when it is unset, empty, not such a number or below `minimum`.
std::chrono::milliseconds env_milliseconds(const char* name, std::chrono::milliseconds fallback,
                                           std::chrono::milliseconds minimum = std::chrono::milliseconds(0));

// `interval` times the variable read as a positive factor (never below a
// thousandth; 1 when unset or unreadable), and at least 1 ms.
std::chrono::milliseconds env_scaled(const char* name, std::chrono::milliseconds interval);

}  // namespace ardvex::platform
