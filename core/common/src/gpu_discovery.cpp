#include "ardvex/common/gpu_discovery.hpp"

#include <array>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "json_record.hpp"

namespace ardvex {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::array kBackendNames{"cuda", "rocm", "vulkan", "metal", "cpu", "other"};
constexpr std::array kDeviceTypeNames{"cpu", "accel", "gpu", "igpu", "unknown"};

// An enumeration written as its name, or as {"name": null}.
template <class Enum, size_t N>
std::optional<Enum> parse_enum(const json* v, const std::array<const char*, N>& names) {
  if (!v) return std::nullopt;
  std::string text;
  if (v->is_string()) {
    text = v->get<std::string>();
  } else if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
    text = v->begin().key();
  } else {
    return std::nullopt;
  }
  for (size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

std::optional<DeviceEntry> parse_device(const json& v) {
  auto m = detail::record_members(v, {"index", "name", "description", "backend", "device_type",
                                      "memory_total", "memory_free", "compute_capability", "integrated"});
  if (!m) return std::nullopt;
  auto index = detail::json_u64((*m)[0]);
  auto name = detail::json_string((*m)[1]);
  auto description = detail::json_string((*m)[2]);
  auto backend = parse_enum<GpuBackendKind>((*m)[3], kBackendNames);
  auto type = parse_enum<GpuDeviceType>((*m)[4], kDeviceTypeNames);
  auto total = detail::json_u64((*m)[5]);
  auto free = detail::json_u64((*m)[6]);
  auto cc = detail::json_opt_string((*m)[7]);
  auto integrated = detail::json_bool((*m)[8]);
  if (!index || !name || !description || !backend || !type || !total || !free || !cc || !integrated) {
    return std::nullopt;
  }
  return DeviceEntry{*index, *name, *description, *backend, *type, *total, *free, *cc, *integrated};
}

std::optional<DroppedEntry> parse_dropped(const json& v) {
  auto m = detail::record_members(v, {"description", "backend", "reason"});
  if (!m) return std::nullopt;
  auto description = detail::json_string((*m)[0]);
  auto backend = parse_enum<GpuBackendKind>((*m)[1], kBackendNames);
  auto reason = detail::json_string((*m)[2]);
  if (!description || !backend || !reason) return std::nullopt;
  return DroppedEntry{*description, *backend, *reason};
}

template <class T, class Parse>
std::optional<std::vector<T>> parse_list(const json* v, Parse parse) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<T> out;
  for (const auto& item : *v) {
    auto parsed = parse(item);
    if (!parsed) return std::nullopt;
    out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace

std::string_view gpu_backend_kind_name(GpuBackendKind kind) {
  return kBackendNames[static_cast<size_t>(kind)];
}
std::string_view gpu_device_type_name(GpuDeviceType type) {
  return kDeviceTypeNames[static_cast<size_t>(type)];
}

fs::path gpu_discovery_cache_path(const fs::path& dir) {
  return dir / "gpu-discover.json";
}

std::optional<GpuDiscovery> parse_gpu_discovery(std::string_view text) {
  auto doc = detail::parse_strict_json(text);
  if (!doc) return std::nullopt;
  auto m = detail::record_members(*doc, {"schema", "ts", "engine_version", "driver", "selected",
                                         "cuda_recommended", "devices", "dropped"});
  if (!m) return std::nullopt;
  auto schema = detail::json_u32((*m)[0]);
  auto ts = detail::json_u64((*m)[1]);
  auto engine_version = detail::json_string((*m)[2]);
  auto driver = detail::json_string((*m)[3]);
  auto selected = parse_enum<GpuBackendKind>((*m)[4], kBackendNames);
  // Defaulted: absent reads as false, but a present value must be a boolean.
  auto cuda_recommended = (*m)[5] ? detail::json_bool((*m)[5]) : std::optional<bool>(false);
  auto devices = parse_list<DeviceEntry>((*m)[6], parse_device);
  auto dropped = parse_list<DroppedEntry>((*m)[7], parse_dropped);
  if (!schema || !ts || !engine_version || !driver || !selected || !cuda_recommended || !devices ||
      !dropped) {
    return std::nullopt;
  }
  if (*schema != kGpuDiscoverySchema) return std::nullopt;
  return GpuDiscovery{*schema,
                      *ts,
                      *engine_version,
                      *driver,
                      *selected,
                      *cuda_recommended,
                      std::move(*devices),
                      std::move(*dropped)};
}

std::string gpu_discovery_to_json(const GpuDiscovery& d) {
  detail::OrderedJson doc;
  doc["schema"] = d.schema;
  doc["ts"] = d.ts;
  doc["engine_version"] = d.engine_version;
  doc["driver"] = d.driver;
  doc["selected"] = std::string(gpu_backend_kind_name(d.selected));
  doc["cuda_recommended"] = d.cuda_recommended;
  auto devices = detail::OrderedJson::array();
  for (const auto& dev : d.devices) {
    detail::OrderedJson e;
    e["index"] = dev.index;
    e["name"] = dev.name;
    e["description"] = dev.description;
    e["backend"] = std::string(gpu_backend_kind_name(dev.backend));
    e["device_type"] = std::string(gpu_device_type_name(dev.device_type));
    e["memory_total"] = dev.memory_total;
    e["memory_free"] = dev.memory_free;
    e["compute_capability"] = dev.compute_capability ? json(*dev.compute_capability) : json(nullptr);
    e["integrated"] = dev.integrated;
    devices.push_back(std::move(e));
  }
  doc["devices"] = std::move(devices);
  auto dropped = detail::OrderedJson::array();
  for (const auto& drop : d.dropped) {
    detail::OrderedJson e;
    e["description"] = drop.description;
    e["backend"] = std::string(gpu_backend_kind_name(drop.backend));
    e["reason"] = drop.reason;
    dropped.push_back(std::move(e));
  }
  doc["dropped"] = std::move(dropped);
  return detail::pretty_json(doc);
}

std::optional<GpuDiscovery> load_gpu_discovery_cache() {
  auto text = platform::read_whole_file(gpu_discovery_cache_path(resolve_data_root()));
  if (!text) return std::nullopt;
  return parse_gpu_discovery(*text);
}

Result<void, AtomicWriteErrc> save_gpu_discovery_cache(const GpuDiscovery& discovery) {
  const auto root = resolve_data_root();
  if (auto ec = ensure_data_root(root)) {
    return fail(AtomicWriteErrc::Io, "create folder " + root.string() + ": " + ec.message());
  }
  return write_file_atomically(gpu_discovery_cache_path(root), gpu_discovery_to_json(discovery));
}

}  // namespace ardvex
