// GPU discovery: which devices of the loaded ggml backends the engine can
// use, joined with what NVIDIA's driver library says about its cards. Devices
// that cannot or should not be used are left out with a reason, the preferred
// backend kind is picked, and the result tells whether the CUDA backend
// package would help.
//
// The driver library is loaded by name and freed within each probe; nothing
// here keeps state. Loading a vendor driver can hang or crash, so callers run
// discovery in a child process of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/llamacpp/discover.hpp"

namespace ardvex::llamacpp {

// One card as NVIDIA's driver reports it, in driver order.
struct CudaDevice {
  std::optional<std::string> pci_bus_id;  // trimmed, ASCII lower case
  int32_t cc_major = 0;                   // 0 when unreadable or below 1
  int32_t cc_minor = 0;
  bool integrated = false;

  bool operator==(const CudaDevice&) const = default;
};

struct CudaDriverProbe {
  std::vector<CudaDevice> devices;
  bool driver_version_valid = false;
  int32_t driver_version = 0;  // 12040 for CUDA 12.4; 0 when the query failed

  bool operator==(const CudaDriverProbe&) const = default;
};

// The CUDA toolkit an installed backend package was built for.
struct CudaVersion {
  uint32_t major = 0;
  uint32_t minor = 0;

  auto operator<=>(const CudaVersion&) const = default;
};

// One ggml device after the join with the driver.
struct DiscoveredDevice {
  std::string name;
  std::string description;
  std::optional<std::string> pci_bus_id;
  size_t index = 0;  // position in ggml's device list
  uint64_t memory_total = 0;
  uint64_t memory_free = 0;
  bool has_cuda_info = false;
  int32_t cc_major = 0;
  int32_t cc_minor = 0;
  bool integrated = false;
  DeviceType device_type = DeviceType::unknown;
  BackendKind kind = BackendKind::other;

  bool operator==(const DiscoveredDevice&) const = default;
};

// Why a device was left out. Values 0 to 5 are the BackendKind of the better
// backend that keeps the same card.
enum class DropReason : uint8_t { old_compute = 6, old_driver = 7, integrated = 9 };

DropReason same_card_reason(BackendKind kept);
// The better backend's kind for a same-card drop, nothing for the others.
std::optional<BackendKind> same_card_backend(DropReason reason);
// The reason as written into the discovery cache.
std::string dropped_reason_text(DropReason reason);

struct DiscoveryResult {
  std::vector<DiscoveredDevice> devices;
  std::vector<std::pair<DiscoveredDevice, DropReason>> dropped;  // in drop order
  std::optional<BackendKind> selected;                           // "cpu" when absent
  bool driver_version_valid = false;
  int32_t driver_version = 0;
  bool cuda_recommended = false;
};

// The NVIDIA driver query through the platform's driver library; nothing when
// the library or its required entry points are missing.
std::optional<CudaDriverProbe> probe_cuda_driver();
// The same query through a given library file or name.
std::optional<CudaDriverProbe> probe_cuda_driver_library(const std::filesystem::path& library);

// "cuda_v12" → 12.0, "cuda_v12.4" and "cuda_v12_4" → 12.4; nothing otherwise.
std::optional<CudaVersion> parse_cuda_version_dir(std::string_view name);
// The highest CUDA build among the folders' own names and their entries.
std::optional<CudaVersion> installed_cuda_build(const std::vector<std::filesystem::path>& dirs);

// The filters and the selection over ggml's devices (in ggml order, with
// `integrated` true for igpu-typed ones): the join with the driver, the
// compute-capability and driver-age filter, one entry per card, integrated
// GPUs dropped beside a discrete one, then the preferred kind.
DiscoveryResult select_gpu_devices(std::vector<DiscoveredDevice> ggml_devices,
                                   const std::optional<CudaDriverProbe>& cuda,
                                   std::optional<CudaVersion> cuda_build);

// The whole discovery; the llama backend and the GPU backend folders must be
// loaded already.
DiscoveryResult discover_gpus();
// Initialises the llama backend, discovers and releases the backend again;
// the error is the backend's when it cannot be initialised.
std::expected<DiscoveryResult, std::string> discover_gpus_with_backend();

// "cuda-12.4" from driver version 12040, "unknown" without a valid version.
std::string cuda_driver_label(const DiscoveryResult& result);

}  // namespace ardvex::llamacpp
