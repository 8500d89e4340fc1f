#pragma once

namespace ardvex::diarization {

inline constexpr const char* kLogTarget = "ardvex::diarization";

}  // namespace ardvex::diarization
