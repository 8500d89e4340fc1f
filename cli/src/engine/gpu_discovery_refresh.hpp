// Refreshing the GPU discovery cache from a child. Enumerating GPUs loads
// vendor driver libraries, which can hang or crash the process; so the
// enumeration runs in a child copy of ardvex (`__gpu-discover`) that writes
// the result to the discovery cache `gpu-discover.json` itself, and the
// parent only waits for it with a time limit. A child that hangs or crashes
// leaves the previous cache as it was. Nothing here ever fails its caller:
// discovery is an optimisation, and failures end in a warning.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/gpu_discovery.hpp"

namespace ardvex::cli {

inline constexpr std::string_view kGpuLogTarget = "ardvex::gpu";

// How the parent starts the child; the defaults are the real child.
struct DiscoverChildLaunch {
  std::optional<std::filesystem::path> program;  // the running executable when absent
  std::vector<std::string> args{"__gpu-discover"};
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds poll_interval{100};
};

enum class RefreshOutcome { Finished, FailedStatus, WaitFailed, TimedOut, SpawnFailed, NoExecutable };

// Runs the child once and waits for it within the time limit.
RefreshOutcome refresh_gpu_discovery(const DiscoverChildLaunch& launch = {});
// The same on a detached thread; returns at once.
void start_gpu_discovery();

// Fresh: schema 2, written by this version, and less than 24 hours away from
// `now_ms` in either direction.
bool gpu_discovery_is_fresh(const std::optional<GpuDiscovery>& cache, uint64_t now_ms,
                            std::string_view version);
// Starts a refresh unless the cache is fresh; true when one was started.
bool refresh_gpu_discovery_if_stale();

}  // namespace ardvex::cli
