#include "serve/worker/messages.hpp"

#include <array>
#include <cctype>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/system_memory.hpp"

namespace ardvex::serve {

namespace {

constexpr std::array<std::string_view, 4> kLoadFailureMarks{"llama.cpp", "llama cpp",
                                                            "null result from llama", "加载 gguf"};
constexpr std::array<std::string_view, 7> kUnreachableMarks{"Resource temporarily unavailable",
                                                            "Connection refused",
                                                            "Connection reset",
                                                            "Broken pipe",
                                                            "os error 10061",
                                                            "os error 10054",
                                                            "os error 10053"};

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> engine_unreachable_hint(std::string_view message,
                                                        const std::optional<cli::MemorySnapshot>& memory) {
  bool unreachable = false;
  for (auto mark : kUnreachableMarks) unreachable = unreachable || contains(message, mark);
  if (!unreachable) return std::nullopt;
  if (memory) {
    const uint64_t low = memory->total_bytes >= cli::kLargeMachineBytes ? 3 * cli::kGiB : cli::kGiB;
    if (memory->available_bytes < low) return kLowMemoryHint;
  }
  return kNotLowMemoryHint;
}

std::string friendly_backend_error_message_with(std::string_view message,
                                                const std::optional<cli::MemorySnapshot>& memory) {
  const std::string lower = ascii_lower(message);
  for (auto mark : kLoadFailureMarks) {
    if (contains(lower, mark)) return std::string(kModelLoadFailedText);
  }
  if (contains(message, kLowMemoryHint) || contains(message, kNotLowMemoryHint)) return std::string(message);
  if (auto hint = engine_unreachable_hint(message, memory))
    return std::string(message) + "\n" + std::string(*hint);
  return std::string(message);
}

std::string friendly_backend_error_message(std::string_view message) {
  return friendly_backend_error_message_with(message, platform::read_system_memory());
}

}  // namespace ardvex::serve
