// The NVIDIA driver query of GPU discovery. The driver library is optional
// and loaded by name at run time, so the few entry points used are declared
// here from their documented C signatures: every call returns a status whose
// success value is 0, and a device handle is an int.
#include <array>
#include <cstring>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/llamacpp/gpu_discover.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

using CuStatus = int;
constexpr CuStatus kCuSuccess = 0;

using CuInit = CuStatus (*)(unsigned int flags);
using CuDriverGetVersion = CuStatus (*)(int* version);
using CuDeviceGetCount = CuStatus (*)(int* count);
using CuDeviceGet = CuStatus (*)(int* device, int ordinal);
using CuDeviceGetAttribute = CuStatus (*)(int* value, int attribute, int device);
using CuDeviceGetPciBusId = CuStatus (*)(char* bus_id, int length, int device);

constexpr int kAttrComputeCapabilityMajor = 75;
constexpr int kAttrComputeCapabilityMinor = 76;
constexpr int kAttrIntegrated = 18;

template <class Fn>
Fn entry_point(const platform::SharedLibrary& library, const char* name) {
  auto symbol = library.symbol(name);
  return symbol ? reinterpret_cast<Fn>(*symbol) : nullptr;
}

// A compute-capability part: 0 when unreadable or below 1.
int32_t capability_attribute(CuDeviceGetAttribute get, int attribute, int device) {
  int value = 0;
  if (get(&value, attribute, device) != kCuSuccess || value < 1) return 0;
  return value;
}

std::optional<std::string> pci_bus_id(CuDeviceGetPciBusId get, int device) {
  std::array<char, 32> buffer{};
  if (get(buffer.data(), static_cast<int>(buffer.size()), device) != kCuSuccess) return std::nullopt;
  const std::string_view raw(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
  if (!text::is_valid_utf8(raw)) return std::nullopt;
  std::string id = ascii_lower(text::trim(raw));
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

std::optional<CudaDriverProbe> probe_cuda_driver_library(const std::filesystem::path& library_path) {
  // The library is freed when `library` goes out of scope, on every path.
  auto library = platform::SharedLibrary::open(library_path);
  if (!library) return std::nullopt;
  const auto init = entry_point<CuInit>(*library, "cuInit");
  const auto get_version = entry_point<CuDriverGetVersion>(*library, "cuDriverGetVersion");
  if (init == nullptr || get_version == nullptr) return std::nullopt;

  CudaDriverProbe probe;
  // The version is read before initialising, so a driver that fails to
  // initialise still tells its version.
  int version = 0;
  if (get_version(&version) == kCuSuccess) {
    probe.driver_version = version;
    probe.driver_version_valid = version >= 1;
  }
  if (init(0) != kCuSuccess) return probe;

  const auto get_count = entry_point<CuDeviceGetCount>(*library, "cuDeviceGetCount");
  const auto get_device = entry_point<CuDeviceGet>(*library, "cuDeviceGet");
  const auto get_attribute = entry_point<CuDeviceGetAttribute>(*library, "cuDeviceGetAttribute");
  if (get_count == nullptr || get_device == nullptr || get_attribute == nullptr) return std::nullopt;
  const auto get_bus_id = entry_point<CuDeviceGetPciBusId>(*library, "cuDeviceGetPCIBusId");

  int count = 0;
  if (get_count(&count) != kCuSuccess || count < 1) return probe;
  for (int ordinal = 0; ordinal < count; ++ordinal) {
    int device = 0;
    if (get_device(&device, ordinal) != kCuSuccess) continue;
    CudaDevice entry;
    entry.cc_major = capability_attribute(get_attribute, kAttrComputeCapabilityMajor, device);
    entry.cc_minor = capability_attribute(get_attribute, kAttrComputeCapabilityMinor, device);
    int integrated = 0;
    entry.integrated = get_attribute(&integrated, kAttrIntegrated, device) == kCuSuccess && integrated == 1;
    if (get_bus_id != nullptr) entry.pci_bus_id = pci_bus_id(get_bus_id, device);
    probe.devices.push_back(std::move(entry));
  }
  return probe;
}

std::optional<CudaDriverProbe> probe_cuda_driver() {
  return probe_cuda_driver_library(std::filesystem::path(platform::cuda_driver_library_name()));
}

}  // namespace ardvex::llamacpp
