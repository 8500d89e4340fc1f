// The tagged answer of speech-recognition models that run as GGUF models:
// 'language Chinese<asr_text>你好世界</asr_text>'. Pure functions on text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ardvex::protocol {

inline constexpr std::string_view kAsrTextOpen = "<asr_text>";
inline constexpr std::string_view kAsrTextClose = "</asr_text>";

std::optional<std::string> parse_asr_language(std::string_view text);
std::string strip_asr_tags(std::string_view text);

}  // namespace ardvex::protocol
