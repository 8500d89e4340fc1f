#include "ardvex/llamacpp/discover.hpp"

#include <algorithm>

#include "ardvex/common/ascii.hpp"
#include "ggml-backend.h"
#include "text_util.hpp"

namespace ardvex::llamacpp {

BackendKind backend_kind_from_name(std::string_view backend_name) {
  const std::string n = ascii_lower(backend_name);
  const auto has = [&](std::string_view part) { return n.find(part) != std::string::npos; };
  if (has("cuda")) return BackendKind::cuda;
  if (has("rocm") || has("hip")) return BackendKind::rocm;
  if (has("vulkan")) return BackendKind::vulkan;
  if (has("metal") || n == "mtl") return BackendKind::metal;
  if (has("cpu")) return BackendKind::cpu;
  return BackendKind::other;
}

int backend_kind_rank(BackendKind kind) {
  switch (kind) {
    case BackendKind::cuda: return 0;
    case BackendKind::rocm: return 1;
    case BackendKind::metal: return 2;
    case BackendKind::vulkan: return 3;
    case BackendKind::cpu:
    case BackendKind::other: break;
  }
  return 9;
}

std::string_view backend_kind_name(BackendKind kind) {
  switch (kind) {
    case BackendKind::cuda: return "cuda";
    case BackendKind::rocm: return "rocm";
    case BackendKind::vulkan: return "vulkan";
    case BackendKind::metal: return "metal";
    case BackendKind::cpu: return "cpu";
    case BackendKind::other: break;
  }
  return "other";
}

std::string normalize_device_description(std::string_view description) {
  const std::string valid = text::to_valid_utf8(description);
  std::string out;
  for (const std::string_view piece : text::split_whitespace(valid)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return ascii_lower(out);
}

std::vector<DeviceInfo> list_devices() {
  std::vector<DeviceInfo> out;
  const size_t count = ggml_backend_dev_count();
  for (size_t i = 0; i < count; ++i) {
    ggml_backend_dev_t dev = ggml_backend_dev_get(i);
    ggml_backend_dev_props props{};
    ggml_backend_dev_get_props(dev, &props);
    DeviceInfo info;
    info.index = i;
    info.name = props.name ? props.name : "";
    info.description = props.description ? props.description : "";
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
    info.backend = reg ? ggml_backend_reg_name(reg) : "";
    info.memory_total = props.memory_total;
    info.memory_free = props.memory_free;
    switch (props.type) {
      case GGML_BACKEND_DEVICE_TYPE_CPU: info.type = DeviceType::cpu; break;
      case GGML_BACKEND_DEVICE_TYPE_GPU: info.type = DeviceType::gpu; break;
      case GGML_BACKEND_DEVICE_TYPE_IGPU: info.type = DeviceType::igpu; break;
      case GGML_BACKEND_DEVICE_TYPE_ACCEL: info.type = DeviceType::accel; break;
      default: info.type = DeviceType::unknown; break;
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<size_t> select_offload_devices(const std::vector<DeviceInfo>& devices) {
  std::vector<const DeviceInfo*> gpus;
  bool has_discrete = false;
  for (const auto& d : devices) {
    if (d.type != DeviceType::gpu && d.type != DeviceType::igpu) continue;
    gpus.push_back(&d);
    has_discrete = has_discrete || d.type == DeviceType::gpu;
  }
  std::stable_sort(gpus.begin(), gpus.end(), [](const DeviceInfo* a, const DeviceInfo* b) {
    return backend_kind_rank(backend_kind_from_name(a->backend)) <
           backend_kind_rank(backend_kind_from_name(b->backend));
  });
  std::vector<size_t> kept;
  std::vector<std::string> seen;
  for (const DeviceInfo* d : gpus) {
    if (d->type == DeviceType::igpu && has_discrete) continue;
    std::string norm = normalize_device_description(d->description);
    if (std::find(seen.begin(), seen.end(), norm) != seen.end()) continue;
    seen.push_back(std::move(norm));
    kept.push_back(d->index);
  }
  std::sort(kept.begin(), kept.end());
  if (kept.size() == gpus.size()) return {};
  return kept;
}

}  // namespace ardvex::llamacpp
