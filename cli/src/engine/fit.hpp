// The advisory fit estimate shown before a model is downloaded or run: a fit
// level from the model's size against physical memory (the memory guard's
// physical cap) and a generation speed, either measured or a memory-bandwidth
// roofline. Also the machine profile with its table of Apple chips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nlohmann/json.hpp"

namespace ardvex::cli {

enum class FitLevel { Perfect, Good, Strained, CantRun, Unknown };
std::string_view fit_level_name(FitLevel level);

struct MachineProfile {
  std::optional<uint64_t> memory_total;
  double bandwidth_gbps = 64.0;
};

struct FitEstimate {
  FitLevel level = FitLevel::Unknown;
  std::optional<double> est_tps;
  std::optional<double> bandwidth_gbps;
  std::string method = "none";  // "none", "measured" or "roofline"
  double efficiency = 0.55;
  unsigned version = 1;
  bool advisory = true;
  bool calibrated = false;
};

inline constexpr double kDefaultBandwidthGbps = 64.0;

// The chip table's bandwidth for a CPU brand; 64 for anything it does not list.
double bandwidth_for_cpu_brand(std::string_view brand);
// `sysctl -n machdep.cpu.brand_string`, trimmed; nothing where it cannot run.
std::optional<std::string> read_macos_cpu_brand();
MachineProfile memory_bandwidth_for_cpu();

FitEstimate estimate_fit_and_speed(uint64_t model_bytes, std::optional<uint64_t> active_params,
                                   std::optional<uint64_t> total_params, const MachineProfile& machine,
                                   std::optional<double> measured_tps);
nlohmann::json fit_estimate_to_json(const FitEstimate& estimate);

}  // namespace ardvex::cli
