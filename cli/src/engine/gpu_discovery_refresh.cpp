// The parent side of GPU discovery: start the child, wait for it within a
// time limit, and decide when the cache is stale enough to start one.
#include <fmt/format.h>

#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/thread_name.hpp"
#include "common/program.hpp"
#include "engine/gpu_discovery_refresh.hpp"

namespace ardvex::cli {
namespace {

constexpr uint64_t kFreshForMs = 86'400'000;
constexpr const char* kParentPidEnv = "ARDVEX_PARENT_PID";

uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

RefreshOutcome refresh_gpu_discovery(const DiscoverChildLaunch& launch) {
  platform::SpawnOptions options;
  if (launch.program) {
    options.program = *launch.program;
  } else {
    auto exe = platform::current_executable();
    if (!exe) {
      log::warn(kGpuLogTarget, "gpu-discover: 取 current_exe 失败: " + exe.error().message());
      return RefreshOutcome::NoExecutable;
    }
    options.program = *exe;
  }
  options.args = launch.args;
  options.env[kParentPidEnv] = std::nullopt;
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    log::warn(kGpuLogTarget, "gpu-discover: spawn 失败: " + child.error().message());
    return RefreshOutcome::SpawnFailed;
  }

  const auto started = std::chrono::steady_clock::now();
  while (true) {
    auto status = child->try_wait();
    if (!status) {
      child->kill();
      child->wait();
      log::warn(kGpuLogTarget, "gpu-discover: 等待子进程失败: " + status.error().message());
      return RefreshOutcome::WaitFailed;
    }
    if (*status) {
      if (**status == 0) return RefreshOutcome::Finished;
      log::warn(kGpuLogTarget, fmt::format("gpu-discover 子进程非零退出（硬件探针可能崩溃）: {}", **status));
      return RefreshOutcome::FailedStatus;
    }
    if (std::chrono::steady_clock::now() - started >= launch.time_limit) {
      child->kill();
      child->wait();
      log::warn(kGpuLogTarget, "gpu-discover 超时（libcuda 可能挂死）→ 已 kill，缓存不更新");
      return RefreshOutcome::TimedOut;
    }
    std::this_thread::sleep_for(launch.poll_interval);
  }
}

void start_gpu_discovery() {
  try {
    std::thread([] {
      platform::set_thread_name("gpu-discover");
      refresh_gpu_discovery();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread, no refresh: the cache stays as it is until the next start.
    log::warn(kGpuLogTarget, fmt::format("gpu-discover: 无法起线程: {}", e.what()));
  }
}

bool gpu_discovery_is_fresh(const std::optional<GpuDiscovery>& cache, uint64_t now_ms,
                            std::string_view version) {
  if (!cache || cache->schema != kGpuDiscoverySchema || cache->engine_version != version) return false;
  const uint64_t distance = cache->ts > now_ms ? cache->ts - now_ms : now_ms - cache->ts;
  return distance < kFreshForMs;
}

bool refresh_gpu_discovery_if_stale() {
  if (gpu_discovery_is_fresh(load_gpu_discovery_cache(), now_unix_ms(), kEngineVersion)) return false;
  start_gpu_discovery();
  return true;
}

}  // namespace ardvex::cli
