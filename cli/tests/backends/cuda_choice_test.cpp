#include "engine/backends/cuda_choice.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/models/backend_index.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "engine/backends/backend_packages.hpp"

namespace ardvex::cli::backends {
namespace {
namespace fs = std::filesystem;
using ardvex::testing::FakeFile;
using ardvex::testing::FakeHub;
using ardvex::testing::TempHome;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A discovery result as the GPU-discovery child would have cached it.
void discover(GpuBackendKind selected, std::string driver, bool cuda_recommended) {
  GpuDiscovery discovery;
  discovery.engine_version = "0.4.9";
  discovery.driver = std::move(driver);
  discovery.selected = selected;
  discovery.cuda_recommended = cuda_recommended;
  ASSERT_TRUE(save_gpu_discovery_cache(discovery));
}

TEST(CliBackendsCuda, DriverPicksTheFirstEntryItsVersionReaches) {
  struct Case {
    std::string driver;
    std::vector<models::CudaIndexEntry> index;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"cuda-12.4", {}, "cuda_v12"},
      {"cuda-12.8", {}, "cuda_v12"},
      {"cuda-13.0", {}, "cuda_v12"},
      {"cuda-12.3", {}, std::nullopt},
      {"12.4", {}, std::nullopt},
      {"cuda-12", {}, std::nullopt},
      {"cuda-12.x", {}, std::nullopt},
      {"cuda-12.4", {{12, 12, 6}}, std::nullopt},
      {"cuda-12.6", {{12, 12, 6}}, "cuda_v12"},
      {"cuda-12.4", {{12, 12, 2}}, "cuda_v12"},
      {"cuda-11.8", {{11, 11, 8}}, "cuda_v11"},
      // The first entry the driver reaches wins, even where it also reaches a newer major.
      {"cuda-13.0", {{13, 13, 0}}, "cuda_v12"},
      {"cuda-13.1", {{13, 13, 0}}, "cuda_v12"},
      {"cuda-12.9", {{13, 13, 0}}, "cuda_v12"},
      {"cuda-13.1", {{12, 13, 2}, {13, 13, 0}}, "cuda_v13"},
  };
  for (const auto& c : cases) {
    const auto table = cuda_table(c.index);
    EXPECT_EQ(cuda_backend_for_driver(c.driver, table), c.expected) << c.driver;
  }
  EXPECT_EQ(cuda_table(std::vector<models::CudaIndexEntry>{{13, 13, 0}, {12, 12, 8}}),
            (std::vector<CudaTableEntry>{{12, 12, 8}, {13, 13, 0}}));
}

TEST(CliBackendsCuda, OfferIsSilencedByTheMarkerAnInstalledCudaPackageOrNoNvidiaCard) {
  TempHome home;
  ScopedEnv no_index(models::kBackendsNoIndexEnv, "1");
  EXPECT_EQ(cuda_prompt_suggestion(), std::nullopt);  // no discovery yet

  discover(GpuBackendKind::Cuda, "cuda-12.4", true);
  EXPECT_EQ(cuda_prompt_suggestion(), "cuda_v12");

  write_file(declined_marker_path(), "0.4.9\n");
  EXPECT_EQ(cuda_prompt_suggestion(), std::nullopt);
  write_file(declined_marker_path(), "0.4.8");
  EXPECT_EQ(cuda_prompt_suggestion(), "cuda_v12");

  fs::create_directories(models::backends_dir() / "cuda_v13");
  EXPECT_EQ(cuda_prompt_suggestion(), std::nullopt);
  fs::remove_all(models::backends_dir());

  discover(GpuBackendKind::Vulkan, "cuda-12.4", false);
  EXPECT_EQ(cuda_prompt_suggestion(), std::nullopt);
  discover(GpuBackendKind::Cuda, "cuda-12.3", true);
  EXPECT_EQ(cuda_prompt_suggestion(), std::nullopt);
}

TEST(CliBackendsCuda, ProgressLineShowsPercentMegabytesAndSpeed) {
  EXPECT_EQ(download_progress_line("cuda_v12", 50'000'000, 100'000'000, std::chrono::seconds(2)),
            "\r⬇ 下载加速后端 cuda_v12 50% · 50/100 MB · 25.0 MB/s    ");
  EXPECT_EQ(download_progress_line("cuda_v12", 1, 3, std::chrono::seconds(0)),
            "\r⬇ 下载加速后端 cuda_v12 33% · 0/0 MB · 0.0 MB/s    ");
  EXPECT_EQ(download_progress_line("cuda_v12", 0, 0, std::chrono::seconds(1)), "");
}

// The console of a test: answers from a string, output collected.
struct TestConsole {
  std::istringstream in;
  std::ostringstream out, err;
  Console console(bool terminal) { return Console{&in, &out, &err, terminal}; }
};

TEST(CliBackendsCommand, DownloadRefusesBeforeAnyTransferWithoutAChoiceOrConsent) {
  TempHome home;
  FakeHub hub;
  ScopedEnv cdn(models::kBackendsCdnEnv, hub.cdn_base());
  ScopedEnv allow(models::kBackendsAllowLoopbackHttpEnv, "1");
  TestConsole io;

  auto none = download_backend_command(std::nullopt, true, io.console(false));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("还没有 GPU 硬件检测结果"));

  discover(GpuBackendKind::Vulkan, "unknown", false);
  auto vulkan = download_backend_command(std::nullopt, true, io.console(false));
  ASSERT_FALSE(vulkan);
  EXPECT_EQ(
      vulkan.error().message(),
      "本机选中后端=vulkan——无需下载重后端（metal/vulkan/cpu 已随安装包；仅 CUDA/ROCm 独显才按硬件下载）");

  discover(GpuBackendKind::Cuda, "cuda-11.2", true);
  ScopedEnv no_index(models::kBackendsNoIndexEnv, "1");
  auto old_driver = download_backend_command(std::nullopt, true, io.console(false));
  ASSERT_FALSE(old_driver);
  EXPECT_EQ(old_driver.error().message(),
            "无法从驱动 cuda-11.2 自动判断该用哪个 CUDA 加速后端——请直接指定加速后端名（如 cuda_v12）");

  const std::string unconfirmed =
      "未确认下载加速后端 cuda_v12（可达 GB 级）。加 `-y` 自动下载，或在交互终端确认。";
  auto piped = download_backend_command("cuda_v12", false, io.console(false));
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message(), unconfirmed);

  io.in.str("n\n");
  auto declined = download_backend_command("cuda_v12", false, io.console(true));
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().message(), unconfirmed);
  EXPECT_NE(io.err.str().find("下载并安装 GPU 加速后端 cuda_v12（可达 GB 级）？[Y/n] "), std::string::npos);

  discover(GpuBackendKind::Rocm, "unknown", false);
  io.in.clear();
  io.in.str("");
  auto unread = download_backend_command(std::nullopt, false, io.console(true));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "读取确认输入失败");
  EXPECT_EQ(hub.requests_seen(), 0u);
}

class CliBackendsOffer : public ::testing::Test {
 protected:
  TempHome home;
  FakeHub hub;
  ScopedEnv cdn{models::kBackendsCdnEnv, hub.cdn_base()};
  ScopedEnv allow{models::kBackendsAllowLoopbackHttpEnv, "1"};
  ScopedEnv no_index{models::kBackendsNoIndexEnv, "1"};
  TestConsole io;

  void SetUp() override { discover(GpuBackendKind::Cuda, "cuda-12.4", true); }

  void publish() {
    const std::string package = "0.4.9/" + models::backend_platform_key() + "/cuda_v12";
    hub.add_direct_file(FakeFile{package + "/ggml-cuda.so", 4'000, 3});
    models::BackendManifest manifest;
    manifest.engine_version = "0.4.9";
    manifest.variant = "cuda_v12";
    models::ExpectedBlob file;
    file.path = "ggml-cuda.so";
    file.sha256 = ardvex::testing::generated_sha256(3, 4'000);
    file.size = 4'000;
    manifest.files = {file};
    hub.add_text_file(package + "/manifest.json", models::backend_manifest_to_json(manifest));
  }
};

TEST_F(CliBackendsOffer, DecliningWritesTheMarkerForThisVersion) {
  io.in.str("n\n");
  offer_cuda_backend_install(io.console(true));
  EXPECT_NE(io.err.str().find("💡 检测到 NVIDIA CUDA 显卡，但未安装 CUDA 加速后端（当前用 Vulkan/CPU）。"),
            std::string::npos);
  EXPECT_NE(io.err.str().find("现在下载安装 cuda_v12（免费 CDN 拉取，可达 GB 级）？[Y/n] "),
            std::string::npos);
  std::ifstream marker(declined_marker_path());
  std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "0.4.9");
  EXPECT_EQ(cuda_prompt_suggestion(), std::nullopt);
  EXPECT_EQ(hub.requests_seen(), 0u);

  // Silenced: a second start asks nothing.
  TestConsole again;
  offer_cuda_backend_install(again.console(true));
  EXPECT_EQ(again.err.str(), "");
}

TEST_F(CliBackendsOffer, AcceptingInstallsAndAFailureOnlyWarns) {
  io.in.str("\n");
  offer_cuda_backend_install(io.console(true));
  EXPECT_NE(io.err.str().find("下载加速后端失败：下载加速后端 cuda_v12 失败"), std::string::npos)
      << io.err.str();
  EXPECT_NE(io.err.str().find("（本次继续用现有后端）"), std::string::npos);
  EXPECT_FALSE(fs::exists(declined_marker_path()));

  publish();
  TestConsole yes;
  yes.in.str("y\n");
  offer_cuda_backend_install(yes.console(true));
  EXPECT_NE(yes.err.str().find("✓ 已安装加速后端 cuda_v12 → "), std::string::npos) << yes.err.str();
  EXPECT_NE(yes.err.str().find("  （下次 `run` 或 `serve restart` 后 CUDA 加速生效）"), std::string::npos);
  EXPECT_EQ(models::scan_installed_backends(), std::vector<std::string>{"cuda_v12"});
  EXPECT_EQ(cuda_prompt_suggestion(), std::nullopt);
}

TEST(CliBackendsRegistration, OnlyInstalledPackagesReachTheEngine) {
  TempHome home;
  const fs::path root = models::backends_dir();
  for (const char* name : {"cuda_v12", ".cuda_v13.downloading", "rocm_v7.bak"})
    fs::create_directories(root / name);
  register_installed_backends();
  const auto dirs = llamacpp::backend_dirs();
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), root / "cuda_v12"), dirs.end());
  for (const char* name : {".cuda_v13.downloading", "rocm_v7.bak"})
    EXPECT_EQ(std::find(dirs.begin(), dirs.end(), root / name), dirs.end()) << name;
}

}  // namespace
}  // namespace ardvex::cli::backends
