// Named points inside multi-step file work (a models-folder move, a model
// removal) where the crash tests kill the process: when ARDVEX_TEST_CRASH_AT
// names the point, the process dies there as if killed, leaving on disk
// exactly what a real crash at that step leaves. Unset, it does nothing.
#pragma once

#include <string_view>

namespace ardvex {

inline constexpr const char* kCrashPointEnv = "ARDVEX_TEST_CRASH_AT";

void crash_point(std::string_view step);

}  // namespace ardvex
