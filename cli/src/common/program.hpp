// The program's name and the engine version it reports, the same in every
// command's texts and records.
#pragma once

#include <string_view>

namespace ardvex::cli {

inline constexpr std::string_view kProgramName = "ardvex";
inline constexpr std::string_view kEngineVersion = "0.4.9";

}  // namespace ardvex::cli
