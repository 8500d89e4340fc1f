// The time formatting behind the template function strftime_now: UTC, no
// locale, a fixed set of directives; anything unknown is copied unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ardvex::protocol::detail {

std::string format_utc_time(std::string_view format, std::int64_t unix_seconds);

// Seconds since the Unix epoch; 0 when the clock reads before it.
std::int64_t unix_now_seconds();

}  // namespace ardvex::protocol::detail
