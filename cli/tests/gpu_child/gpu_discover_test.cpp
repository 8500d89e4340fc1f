#include "commands/gpu_child/gpu_discover.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::cli {
namespace {

using llamacpp::BackendKind;
using llamacpp::DeviceType;
using llamacpp::DiscoveredDevice;
using llamacpp::DropReason;

DiscoveredDevice device(size_t index, BackendKind kind, const char* description, DeviceType type) {
  DiscoveredDevice d;
  d.index = index;
  d.name = std::string(llamacpp::backend_kind_name(kind)) + std::to_string(index);
  d.description = description;
  d.kind = kind;
  d.device_type = type;
  d.memory_total = 12ull << 30;
  d.memory_free = 3ull << 29;  // 1.5 GiB
  return d;
}

llamacpp::DiscoveryResult sample_result() {
  llamacpp::DiscoveryResult r;
  auto cuda = device(1, BackendKind::cuda, "NVIDIA GeForce RTX 3060", DeviceType::gpu);
  cuda.has_cuda_info = true;
  cuda.cc_major = 8;
  cuda.cc_minor = 6;
  r.devices = {cuda, device(2, BackendKind::cpu, "AMD Ryzen 7", DeviceType::cpu)};
  r.dropped = {{device(0, BackendKind::vulkan, "NVIDIA GeForce RTX 3060", DeviceType::gpu),
                llamacpp::same_card_reason(BackendKind::cuda)},
               {device(3, BackendKind::vulkan, "Intel UHD", DeviceType::igpu), DropReason::integrated}};
  r.selected = BackendKind::cuda;
  r.driver_version_valid = true;
  r.driver_version = 12040;
  return r;
}

TEST(CliGpuDiscover, RecordOfADiscovery) {
  const GpuDiscovery g = to_gpu_discovery(sample_result(), 1'700'000'000'123, "0.4.9");
  EXPECT_EQ(g.schema, 2u);
  EXPECT_EQ(g.ts, 1'700'000'000'123u);
  EXPECT_EQ(g.engine_version, "0.4.9");
  EXPECT_EQ(g.driver, "cuda-12.4");
  EXPECT_EQ(g.selected, GpuBackendKind::Cuda);
  EXPECT_FALSE(g.cuda_recommended);
  ASSERT_EQ(g.devices.size(), 2u);
  EXPECT_EQ(g.devices[0], (DeviceEntry{.index = 1,
                                       .name = "cuda1",
                                       .description = "NVIDIA GeForce RTX 3060",
                                       .backend = GpuBackendKind::Cuda,
                                       .device_type = GpuDeviceType::Gpu,
                                       .memory_total = 12ull << 30,
                                       .memory_free = 3ull << 29,
                                       .compute_capability = "8.6",
                                       .integrated = false}));
  EXPECT_EQ(g.devices[1].compute_capability, std::nullopt);
  EXPECT_EQ(g.devices[1].device_type, GpuDeviceType::Cpu);
  EXPECT_EQ(g.dropped, (std::vector<DroppedEntry>{
                           {"NVIDIA GeForce RTX 3060", GpuBackendKind::Vulkan, "同卡已有更优后端（cuda）"},
                           {"Intel UHD", GpuBackendKind::Vulkan, "集显（存在独显）"},
                       }));

  const GpuDiscovery cpu_only = to_gpu_discovery(llamacpp::DiscoveryResult{}, 0, "0.4.9");
  EXPECT_EQ(cpu_only.selected, GpuBackendKind::Cpu);
  EXPECT_EQ(cpu_only.driver, "unknown");
}

TEST(CliGpuDiscover, SummaryForPeople) {
  const GpuDiscovery g = to_gpu_discovery(sample_result(), 0, "0.4.9");
  EXPECT_EQ(gpu_discovery_summary(g),
            "GPU 发现：选中后端=cuda · 驱动=cuda-12.4\n"
            "  [1] NVIDIA GeForce RTX 3060 · cuda · gpu/1.5GB · CC 8.6\n"
            "  [2] AMD Ryzen 7 · cpu · cpu/1.5GB\n"
            "  ✗ NVIDIA GeForce RTX 3060 (vulkan) — 同卡已有更优后端（cuda）\n"
            "  ✗ Intel UHD (vulkan) — 集显（存在独显）\n");
}

TEST(CliGpuDiscover, CacheFreshness) {
  constexpr uint64_t kHour = 3'600'000;
  constexpr uint64_t kNow = 1'000 * kHour;
  const auto cache = [](uint64_t ts, const char* version) {
    GpuDiscovery g;
    g.ts = ts;
    g.engine_version = version;
    return std::optional<GpuDiscovery>(g);
  };
  struct Case {
    const char* label;
    std::optional<GpuDiscovery> cache;
    bool fresh;
  };
  const Case cases[] = {
      {"no cache", std::nullopt, false},
      {"an hour old", cache(kNow - kHour, "0.4.9"), true},
      {"written by another version", cache(kNow - kHour, "0.4.8"), false},
      {"just under a day old", cache(kNow - 24 * kHour + 1, "0.4.9"), true},
      {"a day old", cache(kNow - 24 * kHour, "0.4.9"), false},
      {"up to a day in the future", cache(kNow + 24 * kHour - 1, "0.4.9"), true},
      {"a day in the future", cache(kNow + 24 * kHour, "0.4.9"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(gpu_discovery_is_fresh(c.cache, kNow, "0.4.9"), c.fresh) << c.label;
}

// A cache whose content a failed refresh must leave alone.
GpuDiscovery earlier_cache() {
  GpuDiscovery g;
  g.ts = 1234;
  g.engine_version = "0.4.9";
  g.driver = "cuda-12.2";
  g.selected = GpuBackendKind::Vulkan;
  return g;
}

TEST(CliGpuDiscover, HangingChildIsKilledAtTheTimeLimit) {
  testing::TempHome home;
  ASSERT_TRUE(save_gpu_discovery_cache(earlier_cache()));
  // The stand-in child never ends on its own, as a hung driver call would.
  DiscoverChildLaunch launch;
  launch.program = "/bin/sleep";
  launch.args = {"600"};
  launch.time_limit = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(refresh_gpu_discovery(launch), RefreshOutcome::TimedOut);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(load_gpu_discovery_cache(), earlier_cache());
}

TEST(CliGpuDiscover, ChildOutcomes) {
  testing::TempHome home;
  ASSERT_TRUE(save_gpu_discovery_cache(earlier_cache()));
  struct Case {
    const char* label;
    std::filesystem::path program;
    std::vector<std::string> args;
    RefreshOutcome outcome;
  };
  const Case cases[] = {
      {"a child that ends with a failure status", "/bin/sh", {"-c", "exit 3"}, RefreshOutcome::FailedStatus},
      {"a child that crashes", "/bin/sh", {"-c", "kill -SEGV $$"}, RefreshOutcome::FailedStatus},
      {"a program that cannot start", "/nonexistent/ardvex", {"__gpu-discover"}, RefreshOutcome::SpawnFailed},
  };
  for (const auto& c : cases) {
    DiscoverChildLaunch launch;
    launch.program = c.program;
    launch.args = c.args;
    EXPECT_EQ(refresh_gpu_discovery(launch), c.outcome) << c.label;
    EXPECT_EQ(load_gpu_discovery_cache(), earlier_cache()) << c.label;
  }
}

TEST(CliGpuDiscover, RealChildWritesTheCache) {
  testing::TempHome home;
  ASSERT_TRUE(save_gpu_discovery_cache(earlier_cache()));
  DiscoverChildLaunch launch;
  launch.program = testing::test_bin_dir() / "ardvex";
  ASSERT_EQ(refresh_gpu_discovery(launch), RefreshOutcome::Finished);
  const auto cache = load_gpu_discovery_cache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->engine_version, "0.4.9");
  EXPECT_EQ(cache->selected, GpuBackendKind::Cpu);
  EXPECT_EQ(cache->driver, "unknown");
  EXPECT_TRUE(gpu_discovery_is_fresh(cache, cache->ts, "0.4.9"));
}

}  // namespace
}  // namespace ardvex::cli
