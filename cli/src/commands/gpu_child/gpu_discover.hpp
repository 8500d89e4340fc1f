// The `__gpu-discover` child: it enumerates the GPUs and writes the result
// to the discovery cache `gpu-discover.json` itself (the parent side is in
// engine/gpu_discovery_refresh.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/llamacpp/gpu_discover.hpp"
#include "engine/gpu_discovery_refresh.hpp"

namespace ardvex::cli {

// The cache record of one discovery, stamped with its time and our version.
GpuDiscovery to_gpu_discovery(const llamacpp::DiscoveryResult& result, uint64_t ts_ms,
                              std::string_view version);

// The report for people: the selection and driver, one line per kept
// device, one per dropped device.
std::string gpu_discovery_summary(const GpuDiscovery& discovery);

// The body of `__gpu-discover`: discover, write the cache, report on the
// standard streams (the record as JSON with `json`). Always returns normally.
void run_gpu_discover_child(bool json);

}  // namespace ardvex::cli
