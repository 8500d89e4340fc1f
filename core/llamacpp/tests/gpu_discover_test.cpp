#include "ardvex/llamacpp/gpu_discover.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "fake_cuda_driver.hpp"

namespace ardvex::llamacpp {
namespace {

DiscoveredDevice device(size_t index, BackendKind kind, const char* description, DeviceType type) {
  DiscoveredDevice d;
  d.index = index;
  d.name = std::string(backend_kind_name(kind)) + std::to_string(index);
  d.description = description;
  d.kind = kind;
  d.device_type = type;
  d.memory_total = 8ull << 30;
  d.memory_free = 6ull << 30;
  return d;
}

DiscoveredDevice cpu(size_t index) {
  return device(index, BackendKind::cpu, "AMD Ryzen 9", DeviceType::cpu);
}

CudaDevice card(int32_t major, int32_t minor, const char* bus = nullptr, bool integrated = false) {
  CudaDevice c;
  c.cc_major = major;
  c.cc_minor = minor;
  c.integrated = integrated;
  if (bus != nullptr) c.pci_bus_id = bus;
  return c;
}

CudaDriverProbe driver(int32_t version, std::vector<CudaDevice> cards) {
  return CudaDriverProbe{
      .devices = std::move(cards), .driver_version_valid = version >= 1, .driver_version = version};
}

std::vector<std::string> kept_names(const DiscoveryResult& r) {
  std::vector<std::string> out;
  for (const auto& d : r.devices) out.push_back(d.name);
  return out;
}

std::vector<std::string> dropped_lines(const DiscoveryResult& r) {
  std::vector<std::string> out;
  for (const auto& [d, reason] : r.dropped) out.push_back(d.name + " " + dropped_reason_text(reason));
  return out;
}

std::string selected_name(const DiscoveryResult& r) {
  return r.selected ? std::string(backend_kind_name(*r.selected)) : "cpu";
}

TEST(EngineGpuDiscover, SelectionOverFakeDeviceLists) {
  constexpr auto kGpu = DeviceType::gpu;
  constexpr auto kIgpu = DeviceType::igpu;
  const char* rtx = "NVIDIA GeForce RTX 3080";
  struct Case {
    const char* label;
    std::vector<DiscoveredDevice> devices;
    std::optional<CudaDriverProbe> cuda;
    std::optional<CudaVersion> build;
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
    std::string selected;
    bool cuda_recommended;
  };
  const Case cases[] = {
      {"the CPU alone selects cpu", {cpu(0)}, std::nullopt, std::nullopt, {"cpu0"}, {}, "cpu", false},
      {"one card through vulkan (listed first) and cuda keeps cuda in vulkan's place",
       {device(0, BackendKind::vulkan, "NVIDIA  GeForce RTX 3080", kGpu), cpu(1),
        device(2, BackendKind::cuda, rtx, kGpu)},
       driver(12040, {card(8, 6)}),
       std::nullopt,
       {"cuda2", "cpu1"},
       {"vulkan0 同卡已有更优后端（cuda）"},
       "cuda",
       false},
      {"two identical cards without bus ids through one backend: the second is the same card",
       {device(0, BackendKind::vulkan, "AMD Radeon RX 7800", kGpu),
        device(1, BackendKind::vulkan, "AMD Radeon RX 7800", kGpu)},
       std::nullopt,
       std::nullopt,
       {"vulkan0"},
       {"vulkan1 同卡已有更优后端（vulkan）"},
       "vulkan",
       false},
      {"two identical NVIDIA cards on different buses are both kept",
       {device(0, BackendKind::cuda, rtx, kGpu), device(1, BackendKind::cuda, rtx, kGpu)},
       driver(12040, {card(8, 6, "0000:01:00.0"), card(8, 6, "0000:02:00.0")}),
       std::nullopt,
       {"cuda0", "cuda1"},
       {},
       "cuda",
       false},
      {"compute capability 6.1 is too old, 7.0 is kept",
       {device(0, BackendKind::cuda, "GTX 1080", kGpu), device(1, BackendKind::cuda, "Titan V", kGpu)},
       driver(12040, {card(6, 1), card(7, 0)}),
       std::nullopt,
       {"cuda1"},
       {"cuda0 compute<7.0（旧卡）"},
       "cuda",
       false},
      {"driver 12030 under a CUDA 12.4 build drops every cuda device",
       {device(0, BackendKind::cuda, rtx, kGpu), device(1, BackendKind::vulkan, rtx, kGpu)},
       driver(12030, {card(8, 6)}),
       CudaVersion{12, 4},
       {"vulkan1"},
       {"cuda0 驱动过旧（需 ≥550 / 支持 CUDA 12.4）"},
       "vulkan",
       false},
      {"driver 12040 under a CUDA 12.4 build is recent enough",
       {device(0, BackendKind::cuda, rtx, kGpu)},
       driver(12040, {card(8, 6)}),
       CudaVersion{12, 4},
       {"cuda0"},
       {},
       "cuda",
       false},
      {"a CUDA 13 build has no driver minimum",
       {device(0, BackendKind::cuda, rtx, kGpu)},
       driver(12030, {card(8, 6)}),
       CudaVersion{13, 0},
       {"cuda0"},
       {},
       "cuda",
       false},
      {"old-driver drops come before same-card drops",
       {device(0, BackendKind::vulkan, "Arc A770", kGpu), device(1, BackendKind::vulkan, "Arc A770", kGpu),
        device(2, BackendKind::cuda, rtx, kGpu)},
       driver(12030, {card(8, 6)}),
       CudaVersion{12, 4},
       {"vulkan0"},
       {"cuda2 驱动过旧（需 ≥550 / 支持 CUDA 12.4）", "vulkan1 同卡已有更优后端（vulkan）"},
       "vulkan",
       false},
      {"an integrated GPU beside a discrete card is dropped",
       {device(0, BackendKind::vulkan, "Intel UHD 770", kIgpu), device(1, BackendKind::cuda, rtx, kGpu),
        cpu(2)},
       driver(12040, {card(8, 6)}),
       std::nullopt,
       {"cuda1", "cpu2"},
       {"vulkan0 集显（存在独显）"},
       "cuda",
       false},
      {"an integrated GPU alone is kept and selected",
       {cpu(0), device(1, BackendKind::vulkan, "Intel UHD 770", kIgpu)},
       std::nullopt,
       std::nullopt,
       {"cpu0", "vulkan1"},
       {},
       "vulkan",
       false},
      {"vulkan selected with a modern NVIDIA card recommends the CUDA package",
       {device(0, BackendKind::vulkan, rtx, kGpu)},
       driver(12040, {card(8, 6)}),
       std::nullopt,
       {"vulkan0"},
       {},
       "vulkan",
       true},
      {"only a 6.1 card: no recommendation",
       {device(0, BackendKind::vulkan, "GTX 1080", kGpu)},
       driver(12080, {card(6, 1)}),
       std::nullopt,
       {"vulkan0"},
       {},
       "vulkan",
       false},
      {"an integrated NVIDIA card does not count for the recommendation",
       {device(0, BackendKind::vulkan, "Orin", kGpu)},
       driver(12080, {card(8, 7, nullptr, true)}),
       std::nullopt,
       {"vulkan0"},
       {},
       "vulkan",
       false},
      {"an older driver does not count for the recommendation",
       {device(0, BackendKind::vulkan, rtx, kGpu)},
       driver(12030, {card(8, 6)}),
       std::nullopt,
       {"vulkan0"},
       {},
       "vulkan",
       false},
      {"three cuda devices but two driver cards: no device gets driver facts",
       {device(0, BackendKind::cuda, "A", kGpu), device(1, BackendKind::cuda, "B", kGpu),
        device(2, BackendKind::cuda, "C", kGpu)},
       driver(12040, {card(6, 1), card(6, 1)}),
       std::nullopt,
       {"cuda0", "cuda1", "cuda2"},
       {},
       "cuda",
       false},
      {"the lowest rank wins, not the first device",
       {device(0, BackendKind::rocm, "RX 7900", kGpu), device(1, BackendKind::cuda, rtx, kGpu)},
       driver(12040, {card(8, 6)}),
       std::nullopt,
       {"rocm0", "cuda1"},
       {},
       "cuda",
       false},
      {"an accelerator is not GPU-typed and selects nothing",
       {device(0, BackendKind::other, "BLAS", DeviceType::accel), cpu(1)},
       std::nullopt,
       std::nullopt,
       {"other0", "cpu1"},
       {},
       "cpu",
       false},
  };
  for (const auto& c : cases) {
    const DiscoveryResult r = select_gpu_devices(c.devices, c.cuda, c.build);
    EXPECT_EQ(kept_names(r), c.kept) << c.label;
    EXPECT_EQ(dropped_lines(r), c.dropped) << c.label;
    EXPECT_EQ(selected_name(r), c.selected) << c.label;
    EXPECT_EQ(r.cuda_recommended, c.cuda_recommended) << c.label;
  }
}

TEST(EngineGpuDiscover, DriverFactsJoinOnlyWhenTheCountsAgree) {
  const std::vector<DiscoveredDevice> devices = {device(0, BackendKind::cuda, "A", DeviceType::gpu),
                                                 device(1, BackendKind::vulkan, "A", DeviceType::gpu),
                                                 device(2, BackendKind::cuda, "B", DeviceType::gpu)};
  const auto joined = select_gpu_devices(
      devices, driver(12040, {card(8, 9, "0000:01:00.0"), card(7, 5, "0000:02:00.0", true)}), std::nullopt);
  ASSERT_EQ(joined.devices.size(), 1u);
  EXPECT_TRUE(joined.devices[0].has_cuda_info);
  EXPECT_EQ(joined.devices[0].pci_bus_id, "0000:01:00.0");
  EXPECT_EQ(joined.devices[0].cc_major, 8);
  EXPECT_EQ(joined.devices[0].cc_minor, 9);
  EXPECT_FALSE(joined.devices[0].integrated);
  // Vulkan's "A" has no bus id, so it is taken for the CUDA "A"; the second
  // card is integrated by the driver's word and gives way to the discrete one.
  EXPECT_EQ(dropped_lines(joined),
            (std::vector<std::string>{"vulkan1 同卡已有更优后端（cuda）", "cuda2 集显（存在独显）"}));
  EXPECT_EQ(joined.dropped[1].first.pci_bus_id, "0000:02:00.0");
  EXPECT_TRUE(joined.dropped[1].first.integrated);

  const auto unjoined =
      select_gpu_devices(devices, driver(12040, {card(8, 9, "0000:01:00.0")}), std::nullopt);
  for (const auto& d : unjoined.devices) {
    EXPECT_FALSE(d.has_cuda_info) << d.name;
    EXPECT_EQ(d.cc_major, 0) << d.name;
    EXPECT_FALSE(d.pci_bus_id) << d.name;
  }
}

TEST(EngineGpuDiscover, SameDescriptionOnOtherBusesIsAnotherCard) {
  // Vulkan lists the bus ids too here; only the matching one is the same card.
  auto vk0 = device(0, BackendKind::vulkan, "RTX", DeviceType::gpu);
  auto cu1 = device(1, BackendKind::cuda, "RTX", DeviceType::gpu);
  auto cu2 = device(2, BackendKind::cuda, "RTX", DeviceType::gpu);
  vk0.pci_bus_id = "0000:02:00.0";
  const auto r = select_gpu_devices(
      {vk0, cu1, cu2}, driver(12040, {card(8, 6, "0000:01:00.0"), card(8, 6, "0000:02:00.0")}), std::nullopt);
  EXPECT_EQ(kept_names(r), (std::vector<std::string>{"cuda2", "cuda1"}));
  EXPECT_EQ(dropped_lines(r), (std::vector<std::string>{"vulkan0 同卡已有更优后端（cuda）"}));
}

TEST(EngineGpuDiscover, CudaVersionFolderNames) {
  struct Case {
    const char* name;
    std::optional<CudaVersion> version;
  };
  const Case cases[] = {
      {"cuda_v12", CudaVersion{12, 0}},   {"cuda_v12.4", CudaVersion{12, 4}},
      {"cuda_v12_4", CudaVersion{12, 4}}, {"cuda_v13.0.1", std::nullopt},
      {"cuda_v", std::nullopt},           {"cuda_v12.", std::nullopt},
      {"cuda_vx", std::nullopt},          {"rocm_v7", std::nullopt},
      {"CUDA_V12", std::nullopt},         {"cuda_v-1", std::nullopt},
      {"cuda_v4294967296", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cuda_version_dir(c.name), c.version) << c.name;
}

TEST(EngineGpuDiscover, InstalledCudaBuildIsTheHighestOfFoldersAndEntries) {
  testing::TempDir dir;
  const auto backends = dir.path() / "backends";
  std::filesystem::create_directories(backends / "cuda_v12.4");
  std::filesystem::create_directories(backends / "rocm_v7");
  std::ofstream(backends / "cuda_v11_8") << "";
  const auto versioned = dir.path() / "cuda_v12_8";
  std::filesystem::create_directories(versioned);
  EXPECT_EQ(installed_cuda_build({backends}), (CudaVersion{12, 4}));
  EXPECT_EQ(installed_cuda_build({backends, versioned}), (CudaVersion{12, 8}));
  EXPECT_EQ(installed_cuda_build({dir.path() / "missing"}), std::nullopt);
  EXPECT_EQ(installed_cuda_build({}), std::nullopt);
}

TEST(EngineGpuDiscover, DriverLabel) {
  struct Case {
    bool valid;
    int32_t version;
    const char* label;
  };
  const Case cases[] = {{true, 12040, "cuda-12.4"},
                        {true, 11080, "cuda-11.8"},
                        {true, 13000, "cuda-13.0"},
                        {false, 0, "unknown"},
                        {false, 12040, "unknown"}};
  for (const auto& c : cases) {
    DiscoveryResult r;
    r.driver_version_valid = c.valid;
    r.driver_version = c.version;
    EXPECT_EQ(cuda_driver_label(r), c.label) << c.version;
  }
}

TEST(EngineGpuDiscover, MissingDriverLibraryGivesNoProbe) {
  EXPECT_EQ(probe_cuda_driver_library("/nonexistent/libcuda.so.1"), std::nullopt);
  // A library without the driver's entry points is no driver either.
  EXPECT_EQ(probe_cuda_driver_library("libm.so.6"), std::nullopt);
}

// The stand-in driver library, opened by the test so its record can be set;
// the probe's own load finds the same library.
class FakeDriver {
 public:
  FakeDriver() {
    auto lib = platform::SharedLibrary::open(ARDVEX_FAKE_CUDA_DRIVER);
    if (!lib) throw std::runtime_error(lib.error());
    library_ = std::move(*lib);
    state_ = static_cast<FakeCudaDriver*>(*library_.symbol("fake_cuda_driver"));
  }
  FakeCudaDriver& operator*() { return *state_; }
  FakeCudaDriver* operator->() { return state_; }
  void reset() { *state_ = FakeCudaDriver{}; }
  std::optional<CudaDriverProbe> probe() { return probe_cuda_driver_library(ARDVEX_FAKE_CUDA_DRIVER); }

 private:
  platform::SharedLibrary library_;
  FakeCudaDriver* state_ = nullptr;
};

void set_bus_id(FakeCudaDriver& d, int i, const char* id) {
  std::strncpy(d.bus_ids[i], id, sizeof d.bus_ids[i] - 1);
}

TEST(EngineGpuDiscover, DriverProbeThroughTheLibrary) {
  FakeDriver driver;
  driver->version = 12040;
  driver->count = 3;
  driver->cc_major[0] = 8;
  driver->cc_minor[0] = 6;
  driver->cc_major[1] = 0;  // below 1 reads as 0
  driver->cc_minor[1] = -2;
  driver->cc_major[2] = 7;
  driver->cc_minor[2] = 5;
  driver->integrated[2] = 1;
  set_bus_id(*driver, 0, " 0000:0A:00.0\t");
  set_bus_id(*driver, 2, "\xff\xfe");  // not UTF-8: no bus id
  const auto probe = driver.probe();
  ASSERT_TRUE(probe);
  EXPECT_TRUE(driver->version_read_before_init);
  EXPECT_EQ(driver->init_calls, 1);
  EXPECT_TRUE(probe->driver_version_valid);
  EXPECT_EQ(probe->driver_version, 12040);
  EXPECT_EQ(probe->devices,
            (std::vector<CudaDevice>{
                {.pci_bus_id = "0000:0a:00.0", .cc_major = 8, .cc_minor = 6, .integrated = false},
                {.pci_bus_id = std::nullopt, .cc_major = 0, .cc_minor = 0, .integrated = false},
                {.pci_bus_id = std::nullopt, .cc_major = 7, .cc_minor = 5, .integrated = true},
            }));
}

TEST(EngineGpuDiscover, DriverProbeFailures) {
  FakeDriver driver;
  struct Case {
    const char* label;
    void (*set)(FakeCudaDriver&);
    bool valid;
    int32_t version;
    size_t devices;
  };
  const Case cases[] = {
      {"initialisation fails: the version stays, no devices",
       [](FakeCudaDriver& d) {
         d.version = 12040;
         d.count = 1;
         d.init_status = 3;
       },
       true, 12040, 0},
      {"the version query fails",
       [](FakeCudaDriver& d) {
         d.version = 12040;
         d.version_status = 1;
         d.count = 1;
       },
       false, 0, 1},
      {"a version of 0 is no version", [](FakeCudaDriver& d) { d.count = 1; }, false, 0, 1},
      {"the count fails",
       [](FakeCudaDriver& d) {
         d.version = 12040;
         d.count = 2;
         d.count_status = 1;
       },
       true, 12040, 0},
      {"no devices", [](FakeCudaDriver& d) { d.version = 12040; }, true, 12040, 0},
      {"one ordinal cannot be opened",
       [](FakeCudaDriver& d) {
         d.version = 12040;
         d.count = 3;
         d.failing_ordinal = 1;
       },
       true, 12040, 2},
  };
  for (const auto& c : cases) {
    driver.reset();
    c.set(*driver);
    const auto probe = driver.probe();
    ASSERT_TRUE(probe) << c.label;
    EXPECT_EQ(probe->driver_version_valid, c.valid) << c.label;
    EXPECT_EQ(probe->driver_version, c.version) << c.label;
    EXPECT_EQ(probe->devices.size(), c.devices) << c.label;
  }

  driver.reset();
  driver->version = 12040;
  driver->count = 1;
  driver->cc_major[0] = 8;
  driver->integrated[0] = 1;
  driver->attribute_status = 1;
  const auto unreadable = driver.probe();
  ASSERT_TRUE(unreadable);
  ASSERT_EQ(unreadable->devices.size(), 1u);
  EXPECT_EQ(unreadable->devices[0], (CudaDevice{}));
}

TEST(EngineGpuDiscover, WithoutTheDriverTheCpuIsSelected) {
  // No NVIDIA driver on the test machines: the real discovery runs on the
  // CPU backend alone.
  ASSERT_EQ(probe_cuda_driver(), std::nullopt) << "this test expects a machine without libcuda";
  auto r = discover_gpus_with_backend();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->selected, std::nullopt);
  EXPECT_EQ(cuda_driver_label(*r), "unknown");
  EXPECT_FALSE(r->cuda_recommended);
  ASSERT_FALSE(r->devices.empty());
  EXPECT_EQ(r->devices[0].kind, BackendKind::cpu);
  EXPECT_EQ(r->devices[0].device_type, DeviceType::cpu);
  EXPECT_GT(r->devices[0].memory_total, 0u);
}

}  // namespace
}  // namespace ardvex::llamacpp
