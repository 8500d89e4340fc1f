// The user messages for engine and back-end failures: a failed model load
// becomes one fixed explanation, and a lost connection to the engine gets a
// hint that depends on how much memory is free.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/memguard.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kNotLowMemoryHint =
    "（引擎暂时无响应（非内存不足）：通常会自动恢复，请重试；若持续，可在设置里重启引擎后再试）";
inline constexpr std::string_view kLowMemoryHint =
    "（引擎可能因内存不足在重启或无响应：可在设置里关闭引擎后重试、换更小的模型，或关闭占内存的其他应用后再切"
    "换）";
inline constexpr std::string_view kModelLoadFailedText =
    "模型加载失败：可能内存不足，或模型文件缺失 / 损坏 / "
    "与本机不兼容。可换更小的模型、或重新下载该模型后重试。";

std::optional<std::string_view> engine_unreachable_hint(std::string_view message,
                                                        const std::optional<cli::MemorySnapshot>& memory);
std::string friendly_backend_error_message(std::string_view message);
std::string friendly_backend_error_message_with(std::string_view message,
                                                const std::optional<cli::MemorySnapshot>& memory);

}  // namespace ardvex::serve
