// A stand-in for NVIDIA's driver library with the entry points discovery
// uses, answering from the exported record `fake_cuda_driver`. Device
// handles differ from ordinals so that a probe mixing them up is caught.
#include "fake_cuda_driver.hpp"

#include <cstring>

extern "C" {

__attribute__((visibility("default"))) FakeCudaDriver fake_cuda_driver;

namespace {
constexpr int kHandleBase = 100;
constexpr int kInvalidValue = 1;
constexpr int kInvalidDevice = 101;

int slot(int device) {
  const int i = device - kHandleBase;
  return i >= 0 && i < fake_cuda_driver.count && i < 4 ? i : -1;
}
}  // namespace

__attribute__((visibility("default"))) int cuDriverGetVersion(int* version) {
  if (fake_cuda_driver.init_calls == 0) fake_cuda_driver.version_read_before_init = true;
  if (fake_cuda_driver.version_status != 0) return fake_cuda_driver.version_status;
  *version = fake_cuda_driver.version;
  return 0;
}

__attribute__((visibility("default"))) int cuInit(unsigned int flags) {
  ++fake_cuda_driver.init_calls;
  return flags == 0 ? fake_cuda_driver.init_status : kInvalidValue;
}

__attribute__((visibility("default"))) int cuDeviceGetCount(int* count) {
  if (fake_cuda_driver.count_status != 0) return fake_cuda_driver.count_status;
  *count = fake_cuda_driver.count;
  return 0;
}

__attribute__((visibility("default"))) int cuDeviceGet(int* device, int ordinal) {
  if (ordinal == fake_cuda_driver.failing_ordinal || ordinal < 0 || ordinal >= fake_cuda_driver.count) {
    return kInvalidDevice;
  }
  *device = kHandleBase + ordinal;
  return 0;
}

__attribute__((visibility("default"))) int cuDeviceGetAttribute(int* value, int attribute, int device) {
  const int i = slot(device);
  if (i < 0) return kInvalidDevice;
  if (fake_cuda_driver.attribute_status != 0) return fake_cuda_driver.attribute_status;
  switch (attribute) {
    case 75:
      *value = fake_cuda_driver.cc_major[i];
      return 0;
    case 76:
      *value = fake_cuda_driver.cc_minor[i];
      return 0;
    case 18:
      *value = fake_cuda_driver.integrated[i];
      return 0;
    default:
      return kInvalidValue;
  }
}

__attribute__((visibility("default"))) int cuDeviceGetPCIBusId(char* bus_id, int length, int device) {
  const int i = slot(device);
  if (i < 0) return kInvalidDevice;
  const char* id = fake_cuda_driver.bus_ids[i];
  if (id[0] == '\0') return kInvalidValue;
  std::strncpy(bus_id, id, static_cast<size_t>(length));
  bus_id[length - 1] = '\0';
  return 0;
}

}  // extern "C"
