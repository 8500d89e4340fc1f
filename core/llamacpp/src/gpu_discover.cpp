#include "ardvex/llamacpp/gpu_discover.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "ardvex/llamacpp/model_cell.hpp"
#include "backend_init.hpp"

namespace ardvex::llamacpp {
namespace {

struct MinimumDriver {
  uint32_t cuda_major;
  int32_t driver_version;
};
// CUDA builds need at least this driver; majors without a row need nothing.
constexpr MinimumDriver kMinimumDrivers[] = {{12, 12040}};

constexpr int32_t kCudaRecommendedDriver = 12040;
constexpr int32_t kCudaRecommendedComputeMajor = 7;

bool gpu_typed(const DiscoveredDevice& d) {
  return d.device_type == DeviceType::gpu || d.device_type == DeviceType::igpu;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool driver_too_old(const std::optional<CudaDriverProbe>& cuda, std::optional<CudaVersion> build) {
  if (!cuda || !cuda->driver_version_valid || !build) return false;
  for (const auto& row : kMinimumDrivers) {
    if (row.cuda_major == build->major) return cuda->driver_version < row.driver_version;
  }
  return false;
}

// The n-th cuda-kind device takes the n-th driver card, only when the counts
// agree; otherwise nobody can tell which card is which.
void join_with_driver(std::vector<DiscoveredDevice>& devices, const std::optional<CudaDriverProbe>& cuda) {
  for (auto& d : devices) d.integrated = d.integrated || d.device_type == DeviceType::igpu;
  if (!cuda) return;
  const auto cuda_count = std::count_if(
      devices.begin(), devices.end(), [](const DiscoveredDevice& d) { return d.kind == BackendKind::cuda; });
  if (static_cast<size_t>(cuda_count) != cuda->devices.size()) return;
  size_t next = 0;
  for (auto& d : devices) {
    if (d.kind != BackendKind::cuda) continue;
    const CudaDevice& card = cuda->devices[next++];
    d.pci_bus_id = card.pci_bus_id;
    d.cc_major = card.cc_major;
    d.cc_minor = card.cc_minor;
    d.integrated = d.integrated || card.integrated;
    d.has_cuda_info = true;
  }
}

bool same_card(const DiscoveredDevice& a, const DiscoveredDevice& b) {
  if (normalize_device_description(a.description) != normalize_device_description(b.description))
    return false;
  if (!a.pci_bus_id || !b.pci_bus_id) return true;
  return *a.pci_bus_id == *b.pci_bus_id;
}

void keep_one_per_card(std::vector<DiscoveredDevice>& kept, DiscoveredDevice d, DiscoveryResult& result) {
  if (!gpu_typed(d)) {
    kept.push_back(std::move(d));
    return;
  }
  const auto previous = std::find_if(
      kept.begin(), kept.end(), [&](const DiscoveredDevice& p) { return gpu_typed(p) && same_card(p, d); });
  if (previous == kept.end()) {
    kept.push_back(std::move(d));
    return;
  }
  if (backend_kind_rank(d.kind) < backend_kind_rank(previous->kind)) {
    const BackendKind better = d.kind;
    result.dropped.emplace_back(std::exchange(*previous, std::move(d)), same_card_reason(better));
  } else {
    const BackendKind better = previous->kind;
    result.dropped.emplace_back(std::move(d), same_card_reason(better));
  }
}

void drop_integrated_beside_discrete(std::vector<DiscoveredDevice>& kept, DiscoveryResult& result) {
  const bool has_discrete = std::any_of(kept.begin(), kept.end(), [](const DiscoveredDevice& d) {
    return d.device_type == DeviceType::gpu && !d.integrated;
  });
  if (!has_discrete) return;
  std::vector<DiscoveredDevice> rest;
  for (auto& d : kept) {
    if (gpu_typed(d) && d.integrated) {
      result.dropped.emplace_back(std::move(d), DropReason::integrated);
    } else {
      rest.push_back(std::move(d));
    }
  }
  kept = std::move(rest);
}

std::optional<BackendKind> preferred_kind(const std::vector<DiscoveredDevice>& kept) {
  const DiscoveredDevice* best = nullptr;
  for (const auto& d : kept) {
    if (!gpu_typed(d)) continue;
    if (best == nullptr || backend_kind_rank(d.kind) < backend_kind_rank(best->kind)) best = &d;
  }
  if (best == nullptr) return std::nullopt;
  return best->kind;
}

bool recommends_cuda(const DiscoveryResult& result, const std::optional<CudaDriverProbe>& cuda) {
  if (!cuda || result.selected == BackendKind::cuda) return false;
  if (!cuda->driver_version_valid || cuda->driver_version < kCudaRecommendedDriver) return false;
  return std::any_of(cuda->devices.begin(), cuda->devices.end(), [](const CudaDevice& card) {
    return !card.integrated && card.cc_major >= kCudaRecommendedComputeMajor;
  });
}

std::vector<DiscoveredDevice> ggml_devices() {
  std::vector<DiscoveredDevice> out;
  for (auto& info : list_devices()) {
    DiscoveredDevice d;
    d.name = std::move(info.name);
    d.description = std::move(info.description);
    d.index = info.index;
    d.memory_total = info.memory_total;
    d.memory_free = info.memory_free;
    d.device_type = info.type;
    d.kind = backend_kind_from_name(info.backend);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

DropReason same_card_reason(BackendKind kept) {
  return static_cast<DropReason>(static_cast<uint8_t>(kept));
}

std::optional<BackendKind> same_card_backend(DropReason reason) {
  const auto value = static_cast<uint8_t>(reason);
  if (value > static_cast<uint8_t>(BackendKind::other)) return std::nullopt;
  return static_cast<BackendKind>(value);
}

std::string dropped_reason_text(DropReason reason) {
  if (const auto better = same_card_backend(reason)) {
    return fmt::format("同卡已有更优后端（{}）", backend_kind_name(*better));
  }
  switch (reason) {
    case DropReason::old_compute:
      return "compute<7.0（旧卡）";
    case DropReason::old_driver:
      return "驱动过旧（需 ≥550 / 支持 CUDA 12.4）";
    case DropReason::integrated:
      return "集显（存在独显）";
  }
  return "";
}

std::optional<CudaVersion> parse_cuda_version_dir(std::string_view name) {
  constexpr std::string_view kPrefix = "cuda_v";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const size_t split = rest.find_first_of("_.");
  const auto major = parse_u32(rest.substr(0, split));
  if (!major) return std::nullopt;
  if (split == std::string_view::npos) return CudaVersion{*major, 0};
  const auto minor = parse_u32(rest.substr(split + 1));
  if (!minor) return std::nullopt;
  return CudaVersion{*major, *minor};
}

std::optional<CudaVersion> installed_cuda_build(const std::vector<std::filesystem::path>& dirs) {
  std::optional<CudaVersion> best;
  const auto consider = [&best](const std::filesystem::path& name) {
    const auto version = parse_cuda_version_dir(name.filename().string());
    if (version && (!best || *version >= *best)) best = version;
  };
  for (const auto& dir : dirs) {
    consider(dir);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) continue;
    for (const auto& entry : it) consider(entry.path());
  }
  return best;
}

DiscoveryResult select_gpu_devices(std::vector<DiscoveredDevice> devices,
                                   const std::optional<CudaDriverProbe>& cuda,
                                   std::optional<CudaVersion> cuda_build) {
  DiscoveryResult result;
  if (cuda) {
    result.driver_version_valid = cuda->driver_version_valid;
    result.driver_version = cuda->driver_version;
  }
  join_with_driver(devices, cuda);
  const bool old_driver = driver_too_old(cuda, cuda_build);

  std::vector<DiscoveredDevice> passing;
  for (auto& d : devices) {
    if (d.kind == BackendKind::cuda && d.has_cuda_info && d.cc_major >= 1 && d.cc_major <= 6) {
      result.dropped.emplace_back(std::move(d), DropReason::old_compute);
    } else if (d.kind == BackendKind::cuda && old_driver) {
      result.dropped.emplace_back(std::move(d), DropReason::old_driver);
    } else {
      passing.push_back(std::move(d));
    }
  }
  std::vector<DiscoveredDevice> kept;
  for (auto& d : passing) keep_one_per_card(kept, std::move(d), result);
  drop_integrated_beside_discrete(kept, result);
  result.selected = preferred_kind(kept);
  result.devices = std::move(kept);
  result.cuda_recommended = recommends_cuda(result, cuda);
  return result;
}

DiscoveryResult discover_gpus() {
  const auto cuda = probe_cuda_driver();
  std::optional<CudaVersion> build;
  if (cuda && !cuda->devices.empty()) build = installed_cuda_build(backend_dirs());
  return select_gpu_devices(ggml_devices(), cuda, build);
}

std::expected<DiscoveryResult, std::string> discover_gpus_with_backend() {
  auto backend = init_backend_once();
  if (!backend) return std::unexpected(backend.error());
  return discover_gpus();
}

std::string cuda_driver_label(const DiscoveryResult& result) {
  if (!result.driver_version_valid) return "unknown";
  return fmt::format("cuda-{}.{}", result.driver_version / 1000, (result.driver_version % 1000) / 10);
}

}  // namespace ardvex::llamacpp
