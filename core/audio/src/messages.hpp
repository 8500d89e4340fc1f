// Texts shared by the decoder and the MP4 extraction.
#pragma once

#include <string_view>

namespace ardvex::audio {

inline constexpr std::string_view kEmptyAudio = "音频为空";
inline constexpr std::string_view kNoSamples = "音频解码后无数据";
inline constexpr std::string_view kMidStreamFailure = "音频解码中途失败（文件可能损坏或截断）";

}  // namespace ardvex::audio
