// The child side of GPU discovery: the body of `__gpu-discover`.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <expected>

#include "ardvex/common/logging.hpp"
#include "common/program.hpp"
#include "gpu_discover.hpp"

namespace ardvex::cli {
namespace {

GpuBackendKind backend_of(llamacpp::BackendKind kind) {
  switch (kind) {
    case llamacpp::BackendKind::cuda:
      return GpuBackendKind::Cuda;
    case llamacpp::BackendKind::rocm:
      return GpuBackendKind::Rocm;
    case llamacpp::BackendKind::vulkan:
      return GpuBackendKind::Vulkan;
    case llamacpp::BackendKind::metal:
      return GpuBackendKind::Metal;
    case llamacpp::BackendKind::cpu:
      return GpuBackendKind::Cpu;
    case llamacpp::BackendKind::other:
      break;
  }
  return GpuBackendKind::Other;
}

GpuDeviceType device_type_of(llamacpp::DeviceType type) {
  switch (type) {
    case llamacpp::DeviceType::cpu:
      return GpuDeviceType::Cpu;
    case llamacpp::DeviceType::accel:
      return GpuDeviceType::Accel;
    case llamacpp::DeviceType::gpu:
      return GpuDeviceType::Gpu;
    case llamacpp::DeviceType::igpu:
      return GpuDeviceType::Igpu;
    case llamacpp::DeviceType::unknown:
      break;
  }
  return GpuDeviceType::Unknown;
}

DeviceEntry to_device_entry(const llamacpp::DiscoveredDevice& d) {
  DeviceEntry e;
  e.index = d.index;
  e.name = d.name;
  e.description = d.description;
  e.backend = backend_of(d.kind);
  e.device_type = device_type_of(d.device_type);
  e.memory_total = d.memory_total;
  e.memory_free = d.memory_free;
  if (d.has_cuda_info) e.compute_capability = fmt::format("{}.{}", d.cc_major, d.cc_minor);
  e.integrated = d.integrated;
  return e;
}

uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Discovers, saves the cache and releases the backend again.
std::expected<GpuDiscovery, std::string> discover_and_save() {
  auto result = llamacpp::discover_gpus_with_backend();
  if (!result) return std::unexpected(result.error());
  GpuDiscovery discovery = to_gpu_discovery(*result, now_unix_ms(), kEngineVersion);
  if (auto saved = save_gpu_discovery_cache(discovery); !saved) {
    log::warn(kGpuLogTarget, "gpu-discover: 写缓存失败（已忽略）: " + saved.error().context);
  }
  return discovery;
}

}  // namespace

GpuDiscovery to_gpu_discovery(const llamacpp::DiscoveryResult& result, uint64_t ts_ms,
                              std::string_view version) {
  GpuDiscovery g;
  g.schema = kGpuDiscoverySchema;
  g.ts = ts_ms;
  g.engine_version = std::string(version);
  g.driver = llamacpp::cuda_driver_label(result);
  g.selected = result.selected ? backend_of(*result.selected) : GpuBackendKind::Cpu;
  g.cuda_recommended = result.cuda_recommended;
  for (const auto& d : result.devices) g.devices.push_back(to_device_entry(d));
  for (const auto& [d, reason] : result.dropped) {
    g.dropped.push_back(DroppedEntry{.description = d.description,
                                     .backend = backend_of(d.kind),
                                     .reason = llamacpp::dropped_reason_text(reason)});
  }
  return g;
}

std::string gpu_discovery_summary(const GpuDiscovery& g) {
  std::string out =
      fmt::format("GPU 发现：选中后端={} · 驱动={}\n", gpu_backend_kind_name(g.selected), g.driver);
  for (const auto& d : g.devices) {
    const double free_gb = static_cast<double>(d.memory_free) / static_cast<double>(1ull << 30);
    const std::string cc = d.compute_capability ? fmt::format(" · CC {}", *d.compute_capability) : "";
    out += fmt::format("  [{}] {} · {} · {}/{:.1f}GB{}\n", d.index, d.description,
                       gpu_backend_kind_name(d.backend), gpu_device_type_name(d.device_type), free_gb, cc);
  }
  for (const auto& d : g.dropped) {
    out += fmt::format("  ✗ {} ({}) — {}\n", d.description, gpu_backend_kind_name(d.backend), d.reason);
  }
  return out;
}

void run_gpu_discover_child(bool json) {
  constexpr std::string_view kPanicked =
      "gpu-discover: 探针 panic（坏后端/坏驱动，非硬件硬崩溃）——缓存不更新，下次重测\n";
  std::expected<GpuDiscovery, std::string> outcome = std::unexpected(std::string());
  try {
    outcome = discover_and_save();
  } catch (...) {
    write_err(kPanicked);
    return;
  }
  if (!outcome) {
    write_err(fmt::format("gpu-discover: 本次未测成（可恢复错误，非硬件崩溃）: {}\n", outcome.error()));
    return;
  }
  if (!json) {
    write_out(gpu_discovery_summary(*outcome));
    return;
  }
  std::string text;
  try {
    text = gpu_discovery_to_json(*outcome);
  } catch (const std::exception& e) {
    write_err(fmt::format("gpu-discover: 序列化失败: {}\n", e.what()));
    return;
  }
  write_out(text + "\n");
}

}  // namespace ardvex::cli
