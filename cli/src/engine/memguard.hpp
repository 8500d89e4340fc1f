// The memory guard: before a model is loaded (or fetched) it weighs the
// model's size against the machine's physical memory under the user's
// `memory_guard` mode. A hard physical floor holds in every mode but off;
// the mode then decides how much headroom must stay free and whether a
// missed headroom refuses the load or only warns.
//
// Invariants: no state is kept; every check reads the configuration and the
// memory figures afresh. Products with fractions truncate and saturate, sums
// saturate, so no figure ever wraps.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/config.hpp"
#include "ardvex/common/system_memory.hpp"

namespace ardvex::resolution {
class ModelDirectory;
}

namespace ardvex::cli {

enum class MemoryGuardKind { Off, Relaxed, Balanced, Strict, Custom };

struct MemoryGuardMode {
  MemoryGuardKind kind = MemoryGuardKind::Strict;
  uint64_t limit_bytes = 0;  // Custom only

  bool operator==(const MemoryGuardMode&) const = default;
};

// Memory figures as the platform layer reads them.
using MemorySnapshot = platform::SystemMemory;

inline constexpr uint64_t kGiB = 1ull << 30;
inline constexpr uint64_t kLargeMachineBytes = 13 * kGiB;

MemoryGuardMode parse_memory_guard_mode(std::string_view text, std::optional<double> max_gb);

// "7.5GB": bytes / 2^30 with one decimal.
std::string format_gib(uint64_t bytes);
uint64_t file_size_or_zero(const std::filesystem::path& path);

// Total minus the physical margin (2 GiB on a large machine, else 1.5 GiB).
uint64_t physical_cap(uint64_t total);

using GuardResult = std::expected<void, std::string>;

// What the load-time check needs from outside, so it can be tested without
// touching the real configuration or memory.
struct MemoryGuardInputs {
  ConfigResult<Config> config;
  std::optional<MemorySnapshot> memory;
};
MemoryGuardInputs current_memory_guard_inputs();

// The load-time check; the error text is the user message.
GuardResult memory_guard_check(std::string_view name, uint64_t model_bytes);
GuardResult memory_guard_check_with(std::string_view name, uint64_t model_bytes,
                                    const MemoryGuardInputs& inputs);

// For models the catalog describes alone (speech models): the sum of their
// expected files under the catalog id.
GuardResult memory_guard_check_model(const resolution::ModelDirectory& directory, std::string_view model_id);
// For GGUF models: the weights file plus the projector of a vision model and
// the budget of saved prompt states.
GuardResult memory_guard_check_gguf(const resolution::ModelDirectory& directory, std::string_view model_id,
                                    const std::filesystem::path& weights);

// The download-time verdict for a model of `model_bytes` (0: no objection).
std::optional<std::string> memory_guard_precheck_with(std::string_view name, uint64_t model_bytes,
                                                      const MemoryGuardInputs& inputs);
// The listing's quick test: unknown sizes or memory pass.
bool model_fits_physical_memory_with(uint64_t model_bytes, const std::optional<MemorySnapshot>& memory);

}  // namespace ardvex::cli
