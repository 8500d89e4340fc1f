#include "engine/memguard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/system_memory.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "engine/resolution/directory.hpp"

namespace ardvex::cli {

namespace {

constexpr std::string_view kTarget = "ardvex::memguard";
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMinAvailable = kGiB;
constexpr double kLoadFactor = 1.3;

constexpr std::string_view kConfigUnreadable = "读取配置失败，内存护栏按 strict 处理: {}";
constexpr std::string_view kMemoryUnreadable = "读不到系统内存，跳过内存护栏（自担风险）";
constexpr std::string_view kCustomRefusal =
    "无法加载模型 {}：其约 {} 超过你设置的可加载上限 {}。可用 `ardvex config set memory-guard-max-gb <GB>` "
    "调高上限（custom 档更精细上限仅 CLI 支持），或换更小的模型。";
constexpr std::string_view kHeadroomRefusal =
    "无法加载模型 {}（约需 {}）：当前可用内存仅 {}、还需为系统保留 "
    "{}，内存不足。建议关闭占用内存较大的其它程序、"
    "或重启电脑后再试；也可改用更小的模型，或在设置中降低「内存护栏」档位。";
constexpr std::string_view kLenientPass =
    "内存吃紧但放行（靠 mmap/部分 offload/降级 + 隔离 runner 兜底）: {}";
constexpr std::string_view kPhysicalRefusal =
    "{}本机内存不足以安全加载该模型（{}当前可用 {} / 总 {}）——强行加载可能使系统卡死。请换更小的模型，"
    "或关闭占内存的其它程序、重启电脑后再试。";
constexpr std::string_view kCustomRegistryUnreadable =
    "警告：读专属模型注册表失败（{}），内存估算未计入微调模型的编码器体量";

uint64_t saturating_from_double(double value) {
  if (!(value > 0.0)) return 0;  // negatives and NaN
  if (value >= 18446744073709551616.0) return kMaxU64;
  return static_cast<uint64_t>(value);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > kMaxU64 - a ? kMaxU64 : a + b;
}

uint64_t reserve_for(MemoryGuardKind kind, uint64_t total) {
  const bool large = total >= kLargeMachineBytes;
  switch (kind) {
    case MemoryGuardKind::Relaxed:
      return std::max(kGiB, saturating_from_double(static_cast<double>(total) * 0.05));
    case MemoryGuardKind::Balanced:
      return std::max(saturating_from_double(static_cast<double>(total) * 0.10), large ? 3 * kGiB : kGiB);
    default:
      return std::max(3 * kGiB, saturating_from_double(static_cast<double>(total) * 0.20));
  }
}

std::string physical_message(std::string_view name, uint64_t model_bytes, const MemorySnapshot& mem) {
  const std::string prefix = name.empty() ? std::string() : fmt::format("无法加载模型 {}：", name);
  const std::string model_part =
      model_bytes == 0 ? std::string() : fmt::format("模型约 {} · ", format_gib(model_bytes));
  return fmt::format(fmt::runtime(kPhysicalRefusal), prefix, model_part, format_gib(mem.available_bytes),
                     format_gib(mem.total_bytes));
}

bool physical_ok(uint64_t model_bytes, const MemorySnapshot& mem) {
  if (mem.available_bytes < kMinAvailable) return false;
  return model_bytes == 0 || model_bytes < physical_cap(mem.total_bytes);
}

// The headroom message, or nothing when the headroom suffices.
std::optional<std::string> headroom_failure(std::string_view name, uint64_t model_bytes,
                                            const MemoryGuardMode& mode, const MemorySnapshot& mem) {
  if (mode.kind == MemoryGuardKind::Custom) {
    if (model_bytes <= mode.limit_bytes) return std::nullopt;
    return fmt::format(fmt::runtime(kCustomRefusal), name, format_gib(model_bytes),
                       format_gib(mode.limit_bytes));
  }
  const uint64_t need = saturating_from_double(static_cast<double>(model_bytes) * kLoadFactor);
  const uint64_t reserve = reserve_for(mode.kind, mem.total_bytes);
  if (mem.available_bytes >= saturating_add(need, reserve)) return std::nullopt;
  return fmt::format(fmt::runtime(kHeadroomRefusal), name, format_gib(need), format_gib(mem.available_bytes),
                     format_gib(reserve));
}

bool is_lenient(MemoryGuardKind kind) {
  return kind == MemoryGuardKind::Relaxed || kind == MemoryGuardKind::Balanced;
}

}  // namespace

MemoryGuardMode parse_memory_guard_mode(std::string_view text, std::optional<double> max_gb) {
  const std::string mode = ascii_lower(trim_unicode_ws(text));
  if (mode == "off") return {MemoryGuardKind::Off, 0};
  if (mode == "relaxed") return {MemoryGuardKind::Relaxed, 0};
  if (mode == "balanced") return {MemoryGuardKind::Balanced, 0};
  if (mode == "custom" && max_gb && *max_gb > 0.0) {
    return {MemoryGuardKind::Custom, saturating_from_double(*max_gb * 1024.0 * 1024.0 * 1024.0)};
  }
  return {MemoryGuardKind::Strict, 0};
}

std::string format_gib(uint64_t bytes) {
  return fmt::format("{:.1f}GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

uint64_t physical_cap(uint64_t total) {
  const uint64_t margin = total >= kLargeMachineBytes ? 2 * kGiB : kGiB + kGiB / 2;
  return total > margin ? total - margin : 0;
}

MemoryGuardInputs current_memory_guard_inputs() {
  return {load_config(), platform::read_system_memory()};
}

GuardResult memory_guard_check(std::string_view name, uint64_t model_bytes) {
  return memory_guard_check_with(name, model_bytes, current_memory_guard_inputs());
}

GuardResult memory_guard_check_with(std::string_view name, uint64_t model_bytes,
                                    const MemoryGuardInputs& inputs) {
  MemoryGuardMode mode;
  if (!inputs.config) {
    log::warn(kTarget, fmt::format(fmt::runtime(kConfigUnreadable), inputs.config.error().context));
    mode = parse_memory_guard_mode("strict", std::nullopt);
  } else {
    mode = parse_memory_guard_mode(inputs.config->memory_guard, inputs.config->memory_guard_max_gb);
  }
  if (mode.kind == MemoryGuardKind::Off) return {};
  if (!inputs.memory) {
    log::warn(kTarget, kMemoryUnreadable);
    return {};
  }
  const auto& mem = *inputs.memory;
  if (!physical_ok(model_bytes, mem)) return std::unexpected(physical_message(name, model_bytes, mem));
  auto failure = headroom_failure(name, model_bytes, mode, mem);
  if (!failure) return {};
  if (is_lenient(mode.kind)) {
    log::warn("ardvex::infer", fmt::format(fmt::runtime(kLenientPass), *failure));
    return {};
  }
  return std::unexpected(std::move(*failure));
}

std::optional<std::string> memory_guard_precheck_with(std::string_view name, uint64_t model_bytes,
                                                      const MemoryGuardInputs& inputs) {
  const MemoryGuardMode mode =
      inputs.config ? parse_memory_guard_mode(inputs.config->memory_guard, inputs.config->memory_guard_max_gb)
                    : parse_memory_guard_mode("strict", std::nullopt);
  if (mode.kind == MemoryGuardKind::Off || model_bytes == 0 || !inputs.memory) return std::nullopt;
  const auto& mem = *inputs.memory;
  if (!physical_ok(model_bytes, mem)) return physical_message(name, model_bytes, mem);
  auto failure = headroom_failure(name, model_bytes, mode, mem);
  if (!failure || is_lenient(mode.kind)) return std::nullopt;
  return failure;
}

bool model_fits_physical_memory_with(uint64_t model_bytes, const std::optional<MemorySnapshot>& memory) {
  if (model_bytes == 0 || !memory) return true;
  return model_bytes < physical_cap(memory->total_bytes);
}

GuardResult memory_guard_check_model(const resolution::ModelDirectory& directory, std::string_view model_id) {
  const auto entry = directory.find_catalog_model(model_id);
  if (!entry) return memory_guard_check(model_id, 0);
  return memory_guard_check(entry->id, entry->expected_bytes);
}

GuardResult memory_guard_check_gguf(const resolution::ModelDirectory& directory, std::string_view model_id,
                                    const std::filesystem::path& weights) {
  const auto entry = directory.find_catalog_model(model_id);
  const std::string name = entry ? entry->id : std::string(model_id);
  uint64_t estimate = file_size_or_zero(weights);
  std::optional<resolution::CustomModelEntry> custom;
  if (auto all = directory.load_custom_models(); !all) {
    std::fputs((fmt::format(fmt::runtime(kCustomRegistryUnreadable), all.error()) + "\n").c_str(), stderr);
  } else {
    custom = directory.lookup_custom_model(model_id);
  }
  const auto projector = custom ? directory.locate_model_projector(custom->id, custom->base_id)
                                : directory.locate_model_projector(name, std::nullopt);
  if (projector) {
    bool counts = !entry || entry->accepts_images;
    if (custom) {
      const auto base = directory.find_catalog_model(custom->base_id);
      counts = counts || (base && base->accepts_images);
    }
    if (counts) estimate = saturating_add(estimate, file_size_or_zero(*projector));
  }
  // The saved prompt states grow up to their budget while the model serves.
  estimate = saturating_add(estimate, llamacpp::prompt_cache_bytes());
  return memory_guard_check(name, estimate);
}

}  // namespace ardvex::cli
