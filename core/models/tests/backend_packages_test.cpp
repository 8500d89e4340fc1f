#include "ardvex/models/backend_packages.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "ardvex/models/backend_index.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;
using testing::FakeFile;
using testing::FakeHub;
using testing::TempDir;
using testing::TempHome;

constexpr std::string_view kEngine = "0.4.9";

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

TransferTuning fast_tuning() {
  TransferTuning tuning;
  tuning.part_size = 64 * 1024;
  tuning.retry_unit = std::chrono::milliseconds(5);
  tuning.progress_interval = std::chrono::milliseconds(10);
  tuning.agent.connect_timeout = std::chrono::milliseconds(2000);
  tuning.agent.stall_timeout = std::chrono::milliseconds(500);
  return tuning;
}

ExpectedBlob blob(std::string path, std::string sha, std::uint64_t size) {
  ExpectedBlob b;
  b.path = std::move(path);
  b.sha256 = std::move(sha);
  b.size = size;
  return b;
}

TEST(ModelsBackendPackages, NameRules) {
  struct Case {
    std::string text;
    bool variant, file, base;
  };
  const Case cases[] = {
      {"cuda_v12", true, true, true},
      {"rocm_v7", true, true, true},
      {"cuda-12", false, true, true},
      {".cuda_v12", false, false, true},
      {std::string(65, 'a'), false, true, true},
      {std::string(64, 'a'), true, true, true},
      {"..", false, false, false},
      {"a..b", false, false, true},
      {"builds/latest", false, false, true},
      {"/builds", false, false, false},
      {"builds/", false, false, false},
      {"builds//latest", false, false, false},
      {"builds/../x", false, false, false},
      {"ggml-cuda.so", false, true, true},
      {"a b.so", false, true, false},
      {" a.so", false, false, false},
      {"a.so\t", false, false, false},
      {"a\x01.so", false, false, false},
      {"a\xc2\x85.so", false, false, false},
      {"a:b", false, false, false},
      {"a\\b", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_backend_name(c.text), c.variant) << c.text;
    EXPECT_EQ(is_safe_file_name(c.text), c.file) << c.text;
    EXPECT_EQ(is_valid_files_base(c.text), c.base) << c.text;
  }
}

BackendManifest good_manifest() {
  BackendManifest m;
  m.engine_version = kEngine;
  m.variant = "cuda_v12";
  m.files = {blob("ggml-cuda.so", std::string(64, 'a'), 10)};
  return m;
}

TEST(ModelsBackendPackages, ManifestChecksNameTheFirstViolation) {
  struct Case {
    std::function<void(BackendManifest&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](BackendManifest& m) { m.schema = 2; }, "manifest schema=2 不支持（期望 1）"},
      {[](BackendManifest& m) { m.variant = "cuda_v13"; }, "manifest variant=cuda_v13 与请求 cuda_v12 不符"},
      {[](BackendManifest& m) { m.engine_version = "0.4.8"; },
       "manifest engine_version=0.4.8 与本引擎 0.4.9 不符——引擎升级后须重下该 variant"},
      {[](BackendManifest& m) { m.files.clear(); }, "manifest files 为空"},
      {[](BackendManifest& m) { m.files_base = "a/../b"; },
       "manifest files_base 非法（路径穿越/非法段）: a/../b"},
      {[](BackendManifest& m) { m.files[0].sha256 = "xyz"; },
       "manifest model.yaml 字段 `files[0].sha256` 非法: 内容 digest 须为 64 位十六进制 sha256"},
      {[](BackendManifest& m) { m.files[0].path = "../escape.so"; },
       "files[0].path 非法（路径穿越/非法名）: ../escape.so"},
      {[](BackendManifest& m) { m.files[0].path = "/etc/escape.so"; },
       "files[0].path 非法（路径穿越/非法名）: /etc/escape.so"},
      {[](BackendManifest& m) { m.files[0].path = "sub/x.so"; },
       "files[0].path 非法（路径穿越/非法名）: sub/x.so"},
  };
  ASSERT_TRUE(validate_backend_manifest(good_manifest(), "cuda_v12", kEngine));
  for (const auto& c : cases) {
    BackendManifest m = good_manifest();
    c.change(m);
    auto result = validate_backend_manifest(m, "cuda_v12", kEngine);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().context, c.message);
  }
}

TEST(ModelsBackendPackages, ManifestOfAFolderListsItsPlainFilesSorted) {
  TempDir dir;
  write_file(dir.path() / "b.so", "bbbb");
  write_file(dir.path() / "a.so", "aa");
  write_file(dir.path() / "manifest.json", "{}");
  write_file(dir.path() / "sub" / "c.so", "c");
  fs::create_symlink(dir.path() / "a.so", dir.path() / "link.so");
  auto manifest = build_backend_manifest_from_dir(dir.path(), "cuda_v12", kEngine, "b1234", "builds/latest");
  ASSERT_TRUE(manifest) << manifest.error().context;
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files[0].path, "a.so");
  EXPECT_EQ(manifest->files[0].size, 2u);
  EXPECT_EQ(manifest->files[0].sha256, sha256_file(dir.path() / "a.so")->sha256);
  EXPECT_EQ(manifest->files[1].path, "b.so");
  EXPECT_EQ(manifest->llama_version, "b1234");
  EXPECT_EQ(manifest->files_base, "builds/latest");
  auto round = parse_backend_manifest(backend_manifest_to_json(*manifest));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, *manifest);

  write_file(dir.path() / "empty.so", "");
  auto empty = build_backend_manifest_from_dir(dir.path(), "cuda_v12", kEngine, "", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().context, "空文件 empty.so（0 字节属误产，拒）");
  EXPECT_EQ(build_backend_manifest_from_dir(dir.path(), "cuda-12", kEngine, "", "").error().context,
            "非法的加速后端名: cuda-12");
}

TEST(ModelsBackendPackages, SignedFailuresNeverShowTheAddressOrToken) {
  TempDir dir;
  FakeHub hub;
  const std::string url = hub.base_url() + "/cdn/missing.bin?token=s3cret&x=1";
  SignedDownloadOptions options{.allow_loopback_http = true, .tuning = fast_tuning()};
  auto result = download_signed_file(url, std::string(64, 'a'), 10, dir.path(), "missing.bin", {}, options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().context.starts_with("签名 URL 下载失败：")) << result.error().context;
  EXPECT_EQ(result.error().context.find("s3cret"), std::string::npos) << result.error().context;
  EXPECT_EQ(redact_signed_url_text("GET https://h/f?token=abc&y=2 (token=def) token=ghi",
                                   "https://h/f?token=abc&y=2"),
            "GET <signed-url> (token=<redacted>) token=<redacted>");

  const std::size_t seen = hub.requests_seen();
  auto plain = download_signed_file(hub.base_url() + "/cdn/f?token=abc", std::string(64, 'a'), 10, dir.path(),
                                    "f", {}, SignedDownloadOptions{});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().context, "签名 URL 须为 https（拒绝：<signed-url>）");
  EXPECT_EQ(hub.requests_seen(), seen);
}

TEST(ModelsBackendPackages, SignedFileLandsOnlyWhenItsDigestMatches) {
  TempDir dir;
  FakeHub hub;
  hub.add_direct_file(FakeFile{"pkg.bin", 200'000, 7});
  const std::string sha = testing::generated_sha256(7, 200'000);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SignedDownloadOptions options{.allow_loopback_http = true, .tuning = fast_tuning()};

  auto ok = download_signed_file(hub.base_url() + "/cdn/pkg.bin", upper, 200'000, dir.path(), "pkg.bin", {},
                                 options);
  ASSERT_TRUE(ok) << ok.error().context;
  EXPECT_TRUE(testing::file_matches_generated(dir.path() / "pkg.bin", 7, 200'000));
  EXPECT_FALSE(fs::exists(dir.path() / ".pkg.bin.downloading"));

  const std::string wrong = testing::generated_sha256(8, 200'000);
  auto bad = download_signed_file(hub.base_url() + "/cdn/pkg.bin", wrong, 200'000, dir.path(), "other.bin",
                                  {}, options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().context, "下载文件校验不通过（可能已损坏，已删）：期望 " + wrong + "，实得 " + sha);
  EXPECT_FALSE(fs::exists(dir.path() / "other.bin"));
  EXPECT_FALSE(fs::exists(dir.path() / ".other.bin.downloading"));

  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"../up.bin", "非法文件名（拒绝路径穿越/控制字符）：../up.bin"},
           {"/abs.bin", "非法文件名（拒绝路径穿越/控制字符）：/abs.bin"}}) {
    auto refused = download_signed_file(hub.base_url() + "/cdn/pkg.bin", sha, 200'000, dir.path() / "t", name,
                                        {}, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().context, text);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "t"));
}

// A download server with the package of cuda_v12 for this engine.
class ModelsBackendInstall : public ::testing::Test {
 protected:
  TempHome home;
  FakeHub hub;
  ScopedEnv cdn{kBackendsCdnEnv, hub.cdn_base()};
  ScopedEnv allow{kBackendsAllowLoopbackHttpEnv, "1"};
  std::string package = std::string(kEngine) + "/" + backend_platform_key() + "/cuda_v12";

  std::vector<FakeFile> files = {{"ggml-cuda.so", 300'000, 11}, {"libcublas.so", 5'000, 12}};

  BackendManifest manifest_for(const std::vector<FakeFile>& served) const {
    BackendManifest m;
    m.engine_version = kEngine;
    m.variant = "cuda_v12";
    for (const auto& f : served)
      m.files.push_back(blob(f.path, testing::generated_sha256(f.seed, f.size), f.size));
    return m;
  }

  void publish(const BackendManifest& manifest) {
    for (const auto& f : files) {
      FakeFile served = f;
      served.path = package + "/" + f.path;
      hub.add_direct_file(served);
    }
    hub.add_text_file(package + "/manifest.json", backend_manifest_to_json(manifest));
  }

  // Nothing of the package anywhere: no variant, no staging, no backup, and
  // the only entry of the backends folder is its lock folder.
  void expect_nothing_installed() {
    const fs::path root = home.data_root() / "backends";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{".locks"});
  }
};

TEST_F(ModelsBackendInstall, InstallsListsReplacesAndRemovesAPackage) {
  publish(manifest_for(files));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto installed = install_backend(
      kEngine, "cuda_v12", [&](const TransferProgress& at) { progress.emplace_back(at.done, at.total); },
      fast_tuning());
  ASSERT_TRUE(installed) << installed.error().context;
  EXPECT_EQ(*installed, home.data_root() / "backends" / "cuda_v12");
  EXPECT_TRUE(testing::file_matches_generated(*installed / "ggml-cuda.so", 11, 300'000));
  EXPECT_TRUE(testing::file_matches_generated(*installed / "libcublas.so", 12, 5'000));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{305'000, 305'000}));
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
  EXPECT_EQ(scan_installed_backends(), std::vector<std::string>{"cuda_v12"});
  EXPECT_EQ(list_installed_backend_dirs(), std::vector<fs::path>{*installed});

  // A new build of the package replaces the old folder whole.
  write_file(*installed / "stale.so", "old");
  auto again = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_TRUE(again) << again.error().context;
  EXPECT_FALSE(fs::exists(*installed / "stale.so"));
  EXPECT_FALSE(fs::exists(home.data_root() / "backends" / "cuda_v12.bak"));

  ASSERT_TRUE(remove_backend("cuda_v12"));
  EXPECT_TRUE(scan_installed_backends().empty());
  EXPECT_EQ(remove_backend("cuda_v12").error().context, "未安装该加速后端: cuda_v12");
  EXPECT_EQ(remove_backend("../x").error().context, "非法的加速后端名: ../x");
}

TEST_F(ModelsBackendInstall, FilesBaseAddressesFilesApartFromTheManifest) {
  BackendManifest manifest = manifest_for(files);
  manifest.files_base = "blobs/cuda_v12/7";
  for (const auto& f : files) {
    FakeFile served = f;
    served.path = "blobs/cuda_v12/7/" + f.path;
    hub.add_direct_file(served);
  }
  hub.add_text_file(package + "/manifest.json", backend_manifest_to_json(manifest));
  auto installed = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_TRUE(installed) << installed.error().context;
  EXPECT_TRUE(testing::file_matches_generated(*installed / "ggml-cuda.so", 11, 300'000));
}

TEST_F(ModelsBackendInstall, TamperedPackageIsRefusedAndLeavesNothing) {
  BackendManifest manifest = manifest_for(files);
  // The second file's bytes are not the ones the manifest vouches for.
  manifest.files[1].sha256 = testing::generated_sha256(99, 5'000);
  publish(manifest);
  auto result = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().context.starts_with("下载文件校验不通过")) << result.error().context;
  expect_nothing_installed();
  EXPECT_TRUE(scan_installed_backends().empty());
}

TEST_F(ModelsBackendInstall, EscapingPackageIsRefusedBeforeAnythingIsWritten) {
  for (const std::string escape : {"../escape.so", "/tmp/escape.so", "sub/escape.so"}) {
    BackendManifest manifest = manifest_for(files);
    manifest.files[0].path = escape;
    publish(manifest);
    auto result = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
    ASSERT_FALSE(result) << escape;
    EXPECT_EQ(result.error().context, "files[0].path 非法（路径穿越/非法名）: " + escape);
    expect_nothing_installed();
  }
  EXPECT_FALSE(fs::exists(home.data_root() / "escape.so"));
  for (const auto& r : hub.requests()) EXPECT_NE(r.kind, "file") << r.path;
}

TEST_F(ModelsBackendInstall, LinksPlantedInTheStagingAreNeverFollowed) {
  publish(manifest_for(files));
  TempDir outside;
  const fs::path root = home.data_root() / "backends";
  fs::create_directories(root);
  // The staging folder itself as a link to a folder outside.
  fs::create_directory_symlink(outside.path(), root / ".cuda_v12.downloading");
  auto installed = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_TRUE(installed) << installed.error().context;
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::is_symlink(*installed));

  // A link inside the staging that the manifest does not list.
  ASSERT_TRUE(remove_backend("cuda_v12"));
  fs::create_directories(root / ".cuda_v12.downloading");
  write_file(outside.path() / "secret", "keep");
  fs::create_symlink(outside.path() / "secret", root / ".cuda_v12.downloading" / "extra.so");
  auto refused = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().context, "含未在 manifest 声明的文件 `extra.so`（拒绝就位）");
  expect_nothing_installed();
  EXPECT_TRUE(fs::exists(outside.path() / "secret"));
}

TEST_F(ModelsBackendInstall, UnpublishedForeignOrPlainHttpManifestsInstallNothing) {
  auto missing = install_backend(kEngine, "cuda_v13", {}, fast_tuning());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().context,
            "未找到匹配的 GPU 加速后端（cuda_v13 尚未发布）。可继续使用随安装包提供的 Vulkan/CPU "
            "后端（如可用）；较新显卡的对应加速后端可能仍在制作中，可稍后重试。");

  BackendManifest manifest = manifest_for(files);
  manifest.engine_version = "0.4.8";
  publish(manifest);
  auto foreign = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().context,
            "manifest engine_version=0.4.8 与本引擎 0.4.9 不符——引擎升级后须重下该 variant");
  expect_nothing_installed();

  ::unsetenv(kBackendsAllowLoopbackHttpEnv);
  auto plain = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_FALSE(plain);
  EXPECT_TRUE(
      plain.error().context.starts_with("manifest URL 须为 https（拒绝明文/降级）: http://127.0.0.1"));
}

TEST_F(ModelsBackendInstall, SecondInstallOfTheSameVariantFailsAtOnce) {
  publish(manifest_for(files));
  const fs::path root = home.data_root() / "backends";
  auto held = acquire_model_download_lock(root, "backend-cuda_v12");
  ASSERT_TRUE(held);
  auto second = install_backend(kEngine, "cuda_v12", {}, fast_tuning());
  ASSERT_FALSE(second);
  EXPECT_EQ(
      second.error().context,
      "获取 cuda_v12 下载锁失败（可能已有下载在进行）: backend-cuda_v12 正在被另一进程下载，请稍后重试");
  EXPECT_EQ(hub.requests_seen(), 0u);
}

TEST_F(ModelsBackendInstall, BrokenTransferKeepsTheStagingAndTheNextInstallResumes) {
  publish(manifest_for(files));
  hub.add_fault({.kind = testing::FakeFaultKind::Status,
                 .endpoint = "cdn",
                 .file = package + "/libcublas.so",
                 .times = -1,
                 .status = 500});
  TransferTuning tuning = fast_tuning();
  auto broken = install_backend(kEngine, "cuda_v12", {}, tuning);
  ASSERT_FALSE(broken);
  const fs::path staging = home.data_root() / "backends" / ".cuda_v12.downloading";
  EXPECT_TRUE(testing::file_matches_generated(staging / "ggml-cuda.so", 11, 300'000));

  hub.clear_faults();
  hub.clear_requests();
  auto resumed = install_backend(kEngine, "cuda_v12", {}, tuning);
  ASSERT_TRUE(resumed) << resumed.error().context;
  EXPECT_FALSE(fs::exists(staging));
  for (const auto& r : hub.requests()) EXPECT_NE(r.path, package + "/ggml-cuda.so");
}

TEST(ModelsBackendList, OnlyInstalledFoldersAreListed) {
  TempHome home;
  const fs::path root = home.data_root() / "backends";
  for (const char* name : {"cuda_v12", "cuda_v12.bak", ".cuda_v13.downloading", "rocm_v7"})
    fs::create_directories(root / name);
  write_file(root / "note.txt", "x");
  EXPECT_EQ(scan_installed_backends(), (std::vector<std::string>{"cuda_v12", "rocm_v7"}));
  EXPECT_EQ(list_installed_backend_dirs(), (std::vector<fs::path>{root / "cuda_v12", root / "rocm_v7"}));
}

}  // namespace
}  // namespace ardvex::models
