#include "commands/bench/env_fingerprint.hpp"

#include <thread>

#include "ardvex/common/system_info.hpp"
#include "ardvex/common/system_memory.hpp"
#include "common/program.hpp"

namespace ardvex::cli::bench {

records::EnvFingerprint build_env_fingerprint(bool serve_running) {
  records::EnvFingerprint env;
  if (const auto memory = platform::read_system_memory(); memory && memory->total_bytes > 0) {
    env.memTotalBytes = memory->total_bytes;
    env.memAvailableBytesAtStart = memory->available_bytes;
  }
  env.engineVersion = std::string(kEngineVersion);
  env.os = std::string(platform::build_os_name());
  env.arch = std::string(platform::build_arch_name());
  // This system names its processor in /proc/cpuinfo.
  if (auto brand = platform::cpu_brand(); brand && !brand->empty()) env.cpu = std::move(*brand);
  if (const unsigned threads = std::thread::hardware_concurrency(); threads > 0) env.cpuThreads = threads;
  env.serveRunning = serve_running;
  return env;
}

std::string text_not_measured() {
  return std::string(kNotMeasured);
}

}  // namespace ardvex::cli::bench
