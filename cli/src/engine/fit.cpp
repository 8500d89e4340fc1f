#include "engine/fit.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <utility>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/system_memory.hpp"
#include "engine/memguard.hpp"

namespace ardvex::cli {

namespace {

// Searched in order; the first name the brand contains wins, so the longer
// names of a generation come before its bare name.
constexpr std::array<std::pair<std::string_view, double>, 19> kChipBandwidth{{
    {"m5 max", 614},   {"m5 pro", 307},   {"m5", 153.6},     {"m4 ultra", 819}, {"m4 max", 546},
    {"m4 pro", 273},   {"m4", 120},       {"m3 ultra", 800}, {"m3 max", 400},   {"m3 pro", 150},
    {"m3", 100},       {"m2 ultra", 800}, {"m2 max", 400},   {"m2 pro", 200},   {"m2", 100},
    {"m1 ultra", 800}, {"m1 max", 400},   {"m1 pro", 200},   {"m1", 68},
}};

constexpr double kEfficiency = 0.55;

bool positive_finite(double v) {
  return std::isfinite(v) && v > 0.0;
}

}  // namespace

std::string_view fit_level_name(FitLevel level) {
  switch (level) {
    case FitLevel::Perfect:
      return "perfect";
    case FitLevel::Good:
      return "good";
    case FitLevel::Strained:
      return "strained";
    case FitLevel::CantRun:
      return "cant_run";
    case FitLevel::Unknown:
      break;
  }
  return "unknown";
}

double bandwidth_for_cpu_brand(std::string_view brand) {
  const std::string lower = ascii_lower(brand);
  if (lower.find("apple") == std::string::npos) return kDefaultBandwidthGbps;
  for (const auto& [name, gbps] : kChipBandwidth) {
    if (lower.find(name) != std::string::npos) return gbps;
  }
  return kDefaultBandwidthGbps;
}

std::optional<std::string> read_macos_cpu_brand() {
  // The brand key exists only on macOS; this build targets other systems,
  // where the answer is always nothing.
  return std::nullopt;
}

MachineProfile memory_bandwidth_for_cpu() {
  MachineProfile profile;
  if (const auto mem = platform::read_system_memory()) profile.memory_total = mem->total_bytes;
  if (const auto brand = read_macos_cpu_brand()) profile.bandwidth_gbps = bandwidth_for_cpu_brand(*brand);
  return profile;
}

FitEstimate estimate_fit_and_speed(uint64_t model_bytes, std::optional<uint64_t> active_params,
                                   std::optional<uint64_t> total_params, const MachineProfile& machine,
                                   std::optional<double> measured_tps) {
  FitEstimate est;
  est.bandwidth_gbps = machine.bandwidth_gbps;
  if (machine.memory_total && *machine.memory_total != 0 && model_bytes != 0) {
    const uint64_t cap = physical_cap(*machine.memory_total);
    if (model_bytes >= cap) {
      est.level = FitLevel::CantRun;
      return est;
    }
    const double ratio = static_cast<double>(cap) / static_cast<double>(model_bytes);
    est.level = ratio >= 2.5 ? FitLevel::Perfect : ratio >= 1.6 ? FitLevel::Good : FitLevel::Strained;
  }
  if (measured_tps && positive_finite(*measured_tps)) {
    est.est_tps = *measured_tps;
    est.method = "measured";
    est.calibrated = true;
    return est;
  }
  if (!positive_finite(machine.bandwidth_gbps) || model_bytes == 0) return est;
  double active_fraction = 1.0;
  if (active_params && total_params && *active_params > 0 && *total_params > 0) {
    active_fraction = std::min(1.0, static_cast<double>(*active_params) / static_cast<double>(*total_params));
  }
  const double gb_per_token = static_cast<double>(model_bytes) / 1e9 * active_fraction;
  if (!(gb_per_token > 0.0)) return est;
  const double tps = machine.bandwidth_gbps / gb_per_token * kEfficiency;
  if (positive_finite(tps)) {
    est.est_tps = tps;
    est.method = "roofline";
  }
  return est;
}

nlohmann::json fit_estimate_to_json(const FitEstimate& estimate) {
  auto number_or_null = [](const std::optional<double>& v) -> nlohmann::json {
    if (v && std::isfinite(*v)) return *v;
    return nullptr;
  };
  nlohmann::json out = nlohmann::json::object();
  out["level"] = fit_level_name(estimate.level);
  out["estTps"] = number_or_null(estimate.est_tps);
  out["basis"] = {
      {"version", estimate.version},
      {"advisory", estimate.advisory},
      {"method", estimate.method},
      {"bandwidthGbps", number_or_null(estimate.bandwidth_gbps)},
      {"efficiency",
       std::isfinite(estimate.efficiency) ? nlohmann::json(estimate.efficiency) : nlohmann::json()},
      {"calibrated", estimate.calibrated},
  };
  return out;
}

}  // namespace ardvex::cli
