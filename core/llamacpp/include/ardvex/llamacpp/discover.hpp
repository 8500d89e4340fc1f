// Backend kinds and device descriptions: how model loading (and GPU
// discovery) rank the devices of the loaded ggml backends and recognise one
// card seen through two backends. Also the choice of offload devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::llamacpp {

enum class BackendKind : uint8_t { cuda, rocm, vulkan, metal, cpu, other };

BackendKind backend_kind_from_name(std::string_view backend_name);
// Lower is preferred: cuda 0, rocm 1, metal 2, vulkan 3, cpu and other 9.
int backend_kind_rank(BackendKind kind);
std::string_view backend_kind_name(BackendKind kind);

// White-space runs collapsed to one space, ASCII lower case; equal results
// name the same card model.
std::string normalize_device_description(std::string_view description);

enum class DeviceType : uint8_t { cpu, accel, gpu, igpu, unknown };

// One ggml device as model loading sees it.
struct DeviceInfo {
  size_t index = 0;  // position in ggml's device list
  std::string name;
  std::string description;
  std::string backend;  // the backend's registered name
  uint64_t memory_total = 0;
  uint64_t memory_free = 0;
  DeviceType type = DeviceType::unknown;
};

// Every device of the loaded ggml backends, in ggml's order.
std::vector<DeviceInfo> list_devices();

// The device indices to offload to, ascending: GPU-typed devices by backend
// preference, integrated ones dropped when a discrete GPU exists, a card seen
// again through a worse backend dropped. Empty when every GPU-typed device was
// kept, which leaves the choice to llama.cpp.
std::vector<size_t> select_offload_devices(const std::vector<DeviceInfo>& devices);

}  // namespace ardvex::llamacpp
