// `ardvex backends …` and the hidden backend commands as separate processes
// against a download server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../child_process.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/models/backend_index.hpp"
#include "ardvex/models/store_records.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::cli::backends {
namespace {
namespace fs = std::filesystem;
using ardvex::testing::FakeFile;
using ardvex::testing::FakeHub;
using ardvex::testing::TempDir;
using ardvex::testing::TempHome;

class CliBackendsProcess : public ::testing::Test {
 protected:
  TempHome home;
  FakeHub hub;
  std::string package = "0.4.9/" + models::backend_platform_key() + "/cuda_v12";
  std::vector<FakeFile> files = {{"ggml-cuda.so", 3'000'000, 21}, {"libcudart.so", 70'000, 22}};

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home.path().string()},
            {models::kBackendsCdnEnv, hub.cdn_base()},
            {models::kBackendsAllowLoopbackHttpEnv, "1"},
            {models::kBackendsNoIndexEnv, "1"}};
  }

  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(ardvex::testing::test_bin_dir() / "ardvex", args, env());
  }

  void publish(std::optional<std::string> tampered_sha = std::nullopt) {
    models::BackendManifest manifest;
    manifest.engine_version = "0.4.9";
    manifest.variant = "cuda_v12";
    for (const auto& f : files) {
      FakeFile served = f;
      served.path = package + "/" + f.path;
      hub.add_direct_file(served);
      models::ExpectedBlob blob;
      blob.path = f.path;
      blob.sha256 = ardvex::testing::generated_sha256(f.seed, f.size);
      blob.size = f.size;
      manifest.files.push_back(blob);
    }
    if (tampered_sha) manifest.files.back().sha256 = *tampered_sha;
    hub.add_text_file(package + "/manifest.json", models::backend_manifest_to_json(manifest));
  }

  fs::path backends() const { return home.data_root() / "backends"; }
  fs::path staging() const { return backends() / ".cuda_v12.downloading"; }
};

TEST_F(CliBackendsProcess, DownloadListAndRemoveAPackage) {
  publish();
  auto empty = ardvex({"backends", "list", "--json"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(nlohmann::json::parse(empty.out), nlohmann::json({{"installed", nlohmann::json::array()},
                                                              {"recommended_download", nullptr},
                                                              {"root", backends().string()}}));

  auto download = ardvex({"backends", "download", "cuda_v12", "-y"});
  ASSERT_EQ(download.status, 0) << download.err;
  EXPECT_NE(download.err.find("⬇ 下载加速后端 cuda_v12 100% · 3/3 MB"), std::string::npos) << download.err;
  EXPECT_NE(download.err.find("✓ 已安装加速后端 cuda_v12 → " + (backends() / "cuda_v12").string()),
            std::string::npos);
  EXPECT_NE(download.err.find("  重启引擎（`ardvex serve restart`）后加载生效。"), std::string::npos);
  EXPECT_TRUE(
      ardvex::testing::file_matches_generated(backends() / "cuda_v12" / "ggml-cuda.so", 21, 3'000'000));

  auto listed = ardvex({"--json", "backends", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "{\"installed\":[\"cuda_v12\"],\"recommended_download\":null,\"root\":" +
                            nlohmann::json(backends().string()).dump() + "}\n");
  auto text = ardvex({"backends", "list"});
  EXPECT_EQ(text.out, "加速后端安装位置：" + backends().string() + "\n  ✓ cuda_v12\n");

  auto removed = ardvex({"backends", "rm", "cuda_v12"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "✓ 已删除加速后端 cuda_v12（重启引擎生效）\n");
  auto again = ardvex({"backends", "rm", "cuda_v12"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: 未安装该加速后端: cuda_v12\n");
  auto none = ardvex({"backends", "list"});
  EXPECT_EQ(
      none.out,
      "加速后端安装位置：" + backends().string() +
          "\n（未下载任何 GPU 加速后端；有 NVIDIA/AMD 独显时 `backends download` 按硬件下载加速后端）\n");
}

TEST_F(CliBackendsProcess, TamperedPackageFailsAndLeavesNothing) {
  publish(ardvex::testing::generated_sha256(99, 70'000));
  auto result = ardvex({"backends", "download", "cuda_v12", "-y"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: 下载加速后端 cuda_v12 失败\n\nCaused by:\n    下载文件校验不通过"),
            std::string::npos)
      << result.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(backends())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".locks"});
}

TEST_F(CliBackendsProcess, PipeWithoutYesIsRefusedBeforeAnyTransfer) {
  publish();
  auto result = ardvex({"backends", "download", "cuda_v12"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: 未确认下载加速后端 cuda_v12（可达 GB 级）。加 `-y` 自动下载，或在交互终端确认。\n");
  EXPECT_EQ(hub.requests_seen(), 0u);
}

TEST_F(CliBackendsProcess, InstallKilledMidTransferIsFinishedAndCleanedByTheNextRun) {
  publish();
  hub.set_chunk_delay(std::chrono::milliseconds(40));
  platform::SpawnOptions options;
  options.program = ardvex::testing::test_bin_dir() / "ardvex";
  options.args = {"backends", "download", "cuda_v12", "-y"};
  options.env = env();
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  const auto sent = [&] {
    std::uint64_t bytes = 0;
    for (const auto& r : hub.requests()) bytes += r.bytes_sent;
    return bytes;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sent() < 600'000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  child->kill();
  child->wait();
  ASSERT_TRUE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(backends() / "cuda_v12"));

  hub.set_chunk_delay(std::chrono::milliseconds(0));
  auto resumed = ardvex({"backends", "download", "cuda_v12", "-y"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(
      ardvex::testing::file_matches_generated(backends() / "cuda_v12" / "ggml-cuda.so", 21, 3'000'000));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(backends() / "cuda_v12"))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ggml-cuda.so", "libcudart.so"}));
}

TEST_F(CliBackendsProcess, HiddenCommandsWriteTheManifestAndTheDeclinedMarker) {
  TempDir dir;
  std::ofstream(dir.path() / "ggml-cuda.so", std::ios::binary) << "cuda";
  auto manifest = ardvex({"__gen-backend-manifest", dir.path().string(), "cuda_v12", "b7000"});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  auto parsed = models::parse_backend_manifest(manifest.out);
  ASSERT_TRUE(parsed) << manifest.out;
  EXPECT_EQ(parsed->engine_version, "0.4.9");
  EXPECT_EQ(parsed->llama_version, "b7000");
  EXPECT_EQ(parsed->files_base, "");
  ASSERT_EQ(parsed->files.size(), 1u);
  EXPECT_EQ(parsed->files[0].sha256, "e636c973d999a634277daa3a43db4adb0e7fde4ef22d47c8e833adb29bd2e99f");
  EXPECT_EQ(parsed->files[0].size, 4u);
  EXPECT_TRUE(manifest.out.starts_with("{\n  \"schema\": 1,"));
  EXPECT_TRUE(manifest.out.ends_with("}\n"));

  auto bad = ardvex({"__gen-backend-manifest", dir.path().string(), "cuda-12"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: 非法的加速后端名: cuda-12\n");

  auto dismissed = ardvex({"__dismiss-cuda-prompt"});
  ASSERT_EQ(dismissed.status, 0) << dismissed.err;
  std::ifstream marker(home.data_root() / ".cuda-prompt-declined");
  std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "0.4.9");
}

TEST_F(CliBackendsProcess, ListRecommendsTheCudaPackageOfTheDiscoveredCard) {
  GpuDiscovery discovery;
  discovery.engine_version = "0.4.9";
  discovery.driver = "cuda-12.8";
  discovery.selected = GpuBackendKind::Cuda;
  discovery.cuda_recommended = true;
  ASSERT_TRUE(save_gpu_discovery_cache(discovery));
  auto listed = ardvex({"backends", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out)["recommended_download"], "cuda_v12");
  auto text = ardvex({"backends", "list"});
  EXPECT_NE(
      text.out.find(
          "💡 检测到 NVIDIA CUDA 显卡但未装 CUDA 加速后端，建议 `ardvex backends download cuda_v12`（更快）"),
      std::string::npos);
}

}  // namespace
}  // namespace ardvex::cli::backends
