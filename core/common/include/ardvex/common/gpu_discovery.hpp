// The cached result of the last GPU discovery, `gpu-discover.json` in the
// data root. It is only a cache: a missing, damaged or foreign file (another
// schema number) loads as nothing, and a save replaces the file whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/result.hpp"

namespace ardvex {

enum class GpuBackendKind { Cuda, Rocm, Vulkan, Metal, Cpu, Other };
enum class GpuDeviceType { Cpu, Accel, Gpu, Igpu, Unknown };

struct DeviceEntry {
  uint64_t index = 0;
  std::string name;
  std::string description;
  GpuBackendKind backend = GpuBackendKind::Cpu;
  GpuDeviceType device_type = GpuDeviceType::Unknown;
  uint64_t memory_total = 0;
  uint64_t memory_free = 0;
  std::optional<std::string> compute_capability;  // "8.9"
  bool integrated = false;

  bool operator==(const DeviceEntry&) const = default;
};

struct DroppedEntry {
  std::string description;
  GpuBackendKind backend = GpuBackendKind::Other;
  std::string reason;

  bool operator==(const DroppedEntry&) const = default;
};

struct GpuDiscovery {
  uint32_t schema = 2;
  uint64_t ts = 0;
  std::string engine_version;
  std::string driver;  // "cuda-12.4" or "unknown"
  GpuBackendKind selected = GpuBackendKind::Cpu;
  bool cuda_recommended = false;
  std::vector<DeviceEntry> devices;
  std::vector<DroppedEntry> dropped;

  bool operator==(const GpuDiscovery&) const = default;
};

inline constexpr uint32_t kGpuDiscoverySchema = 2;

std::string_view gpu_backend_kind_name(GpuBackendKind kind);
std::string_view gpu_device_type_name(GpuDeviceType type);

std::filesystem::path gpu_discovery_cache_path(const std::filesystem::path& dir);
std::optional<GpuDiscovery> load_gpu_discovery_cache();
Result<void, AtomicWriteErrc> save_gpu_discovery_cache(const GpuDiscovery& discovery);

// The pretty JSON text of the file, and its strict reading (nothing unless
// the text is a valid record of schema 2).
std::string gpu_discovery_to_json(const GpuDiscovery& discovery);
std::optional<GpuDiscovery> parse_gpu_discovery(std::string_view text);

}  // namespace ardvex
