#include <gtest/gtest.h>

#include "ardvex/llamacpp/discover.hpp"

namespace ardvex::llamacpp {
namespace {

TEST(EngineBackendKind, NamesMapToKindsAndRanks) {
  struct Case {
    const char* name;
    BackendKind kind;
    int rank;
    const char* written;
  };
  const Case cases[] = {
      {"CUDA0", BackendKind::cuda, 0, "cuda"},       {"ROCm0", BackendKind::rocm, 1, "rocm"},
      {"HIP", BackendKind::rocm, 1, "rocm"},         {"Vulkan0", BackendKind::vulkan, 3, "vulkan"},
      {"Metal", BackendKind::metal, 2, "metal"},     {"MTL", BackendKind::metal, 2, "metal"},
      {"MTL0", BackendKind::other, 9, "other"},      {"CPU", BackendKind::cpu, 9, "cpu"},
      {"BLAS", BackendKind::other, 9, "other"},      {"vulkan-cuda", BackendKind::cuda, 0, "cuda"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend_kind_from_name(c.name), c.kind) << c.name;
    EXPECT_EQ(backend_kind_rank(c.kind), c.rank) << c.name;
    EXPECT_EQ(backend_kind_name(c.kind), c.written) << c.name;
  }
}

TEST(EngineBackendKind, DescriptionsNormalise) {
  EXPECT_EQ(normalize_device_description("  NVIDIA   GeForce\tRTX 4090 \n"), "nvidia geforce rtx 4090");
  EXPECT_EQ(normalize_device_description("nvidia geforce rtx 4090"),
            normalize_device_description("NVIDIA\u3000GeForce  RTX\u00a04090"));
  EXPECT_EQ(normalize_device_description(""), "");
}

DeviceInfo dev(size_t index, const char* backend, const char* description, DeviceType type) {
  return DeviceInfo{.index = index, .name = backend, .description = description, .backend = backend,
                    .memory_total = 1, .memory_free = 1, .type = type};
}

TEST(EngineBackendKind, OffloadDeviceChoice) {
  struct Case {
    const char* name;
    std::vector<DeviceInfo> devices;
    std::vector<size_t> expected;
  };
  const std::vector<Case> cases = {
      {"cpu only", {dev(0, "CPU", "Xeon", DeviceType::cpu)}, {}},
      {"only an integrated gpu is kept (all kept → empty)",
       {dev(0, "CPU", "Xeon", DeviceType::cpu), dev(1, "Vulkan", "Intel UHD", DeviceType::igpu)},
       {}},
      {"discrete wins over integrated",
       {dev(0, "Vulkan", "Intel UHD", DeviceType::igpu), dev(1, "CUDA", "RTX 4090", DeviceType::gpu),
        dev(2, "CPU", "Xeon", DeviceType::cpu)},
       {1}},
      {"same card through cuda and vulkan chosen once, through cuda",
       {dev(0, "Vulkan", "NVIDIA  GeForce RTX 4090", DeviceType::gpu),
        dev(1, "CUDA", "nvidia geforce rtx 4090", DeviceType::gpu)},
       {1}},
      {"two different cards, nothing skipped",
       {dev(0, "CUDA", "RTX 4090", DeviceType::gpu), dev(1, "CUDA", "RTX 3060", DeviceType::gpu)},
       {}},
      {"kept indices come back sorted",
       {dev(0, "Vulkan", "Radeon 7900", DeviceType::gpu), dev(1, "Vulkan", "RTX 4090", DeviceType::gpu),
        dev(2, "CUDA", "RTX 4090", DeviceType::gpu)},
       {0, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(select_offload_devices(c.devices), c.expected) << c.name;
}

}  // namespace
}  // namespace ardvex::llamacpp
