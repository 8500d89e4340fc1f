#include "ardvex/common/gpu_discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using ardvex::GpuBackendKind;
using ardvex::GpuDeviceType;
using ardvex::GpuDiscovery;

namespace {

GpuDiscovery sample() {
  GpuDiscovery d;
  d.ts = 1765872000123;
  d.engine_version = "0.1.0";
  d.driver = "cuda-12.4";
  d.selected = GpuBackendKind::Vulkan;
  d.cuda_recommended = true;
  d.devices.push_back({0, "RTX", "NVIDIA GeForce RTX 4090", GpuBackendKind::Vulkan, GpuDeviceType::Gpu,
                       25757220864, 24000000000, "8.9", false});
  d.devices.push_back(
      {1, "iGPU", "Intel UHD", GpuBackendKind::Vulkan, GpuDeviceType::Igpu, 1, 0, std::nullopt, true});
  d.dropped.push_back({"Intel UHD", GpuBackendKind::Vulkan, "集显（存在独显）"});
  return d;
}

const std::string kDevice =
    R"({"index": 0, "name": "n", "description": "d", "backend": "cuda", "device_type": "gpu",
        "memory_total": 8, "memory_free": 4, "compute_capability": null, "integrated": false})";

std::string document(const std::string& schema, const std::string& device, const std::string& tail) {
  return R"({"schema": )" + schema +
         R"(, "ts": 1, "engine_version": "v", "driver": "unknown", "selected": "cuda",
             "devices": [)" +
         device + "]" + tail;
}

}  // namespace

TEST(CommonGpuDiscovery, SavesAndLoadsExactly) {
  ardvex::testing::TempHome home;
  const GpuDiscovery d = sample();
  ASSERT_TRUE(ardvex::save_gpu_discovery_cache(d).has_value());
  EXPECT_EQ(ardvex::gpu_discovery_cache_path(home.data_root()), home.data_root() / "gpu-discover.json");
  const std::string text = *ardvex::platform::read_whole_file(home.data_root() / "gpu-discover.json");
  EXPECT_EQ(text, ardvex::gpu_discovery_to_json(d));
  EXPECT_TRUE(
      text.starts_with("{\n  \"schema\": 2,\n  \"ts\": 1765872000123,\n  \"engine_version\": \"0.1.0\",\n"));
  EXPECT_NE(text.find("\"compute_capability\": null"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto back = ardvex::load_gpu_discovery_cache();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, d);
  EXPECT_EQ(ardvex::gpu_discovery_to_json(*back), text);  // member order kept
}

TEST(CommonGpuDiscovery, LoadsOnlyUsableFiles) {
  ardvex::testing::TempHome home;
  EXPECT_FALSE(ardvex::load_gpu_discovery_cache().has_value());  // no file
  fs::create_directories(home.data_root());
  struct Case {
    std::string text;
    bool loads;
  };
  const std::string dropped =
      R"(, "dropped": [{"description": "x", "backend": "cpu", "reason": "compute<7.0（旧卡）"}]})";
  const Case cases[] = {
      {document("2", kDevice, dropped), true},
      {document("1", kDevice, dropped), false},
      {document("3", kDevice, dropped), false},
      {document("2", kDevice, R"(})"), false},  // dropped is required
      {document("2", kDevice, R"(, "dropped": [], "cuda_recommended": "yes"})"), false},
      {document("2", kDevice, R"(, "dropped": [], "other": {"deep": [1]}})"), true},
      {document("2", R"({"index": 0, "name": "n", "description": "d", "backend": "cuda", "device_type": "gpu",
          "memory_total": 8, "memory_free": 4, "integrated": false, "x": 1})",
                R"(, "dropped": []})"),
       true},
      {document("2", R"({"index": 0, "name": "n", "description": "d", "backend": "cuda", "device_type": "gpu",
          "memory_total": -1, "memory_free": 4, "integrated": false})",
                R"(, "dropped": []})"),
       false},
      {document("2", R"({"index": 0, "name": "n", "description": "d", "backend": "cuda", "device_type": "gpu",
          "memory_total": 1.5, "memory_free": 4, "integrated": false})",
                R"(, "dropped": []})"),
       false},
      {document("2", R"({"index": 0, "name": "n", "description": "d", "backend": "cuda", "device_type": "gpu",
          "memory_total": "8", "memory_free": 4, "integrated": false})",
                R"(, "dropped": []})"),
       false},
      {document("2", R"({"index": 0, "name": "n", "name": "m", "description": "d", "backend": "cuda",
          "device_type": "gpu", "memory_total": 8, "memory_free": 4, "integrated": false})",
                R"(, "dropped": []})"),
       false},
      {document("2",
                R"({"index": 0, "name": "n", "description": "d", "backend": "opencl", "device_type": "gpu",
          "memory_total": 8, "memory_free": 4, "integrated": false})",
                R"(, "dropped": []})"),
       false},
      {document("2", kDevice,
                R"(, "dropped": []}  )"
                "\n"),
       true},
      {document("2", kDevice, R"(, "dropped": []} {})"), false},
      {"\xEF\xBB\xBF" + document("2", kDevice, dropped), false},  // a byte-order mark is refused
      {R"([2, 1, "v", "unknown", "cpu", false, [[0, "n", "d", "cpu", "cpu", 8, 4, null, false]], []])", true},
  };
  for (const auto& c : cases) {
    std::ofstream(home.data_root() / "gpu-discover.json", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(ardvex::load_gpu_discovery_cache().has_value(), c.loads) << c.text;
  }
  auto defaulted = ardvex::parse_gpu_discovery(document("2", kDevice, R"(, "dropped": []})"));
  ASSERT_TRUE(defaulted.has_value());
  EXPECT_FALSE(defaulted->cuda_recommended);
  EXPECT_FALSE(defaulted->devices[0].compute_capability.has_value());
}
