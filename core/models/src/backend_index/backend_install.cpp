// Install, list and removal of GPU backend packages under <data root>/backends.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/backend_index.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_locks.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

constexpr auto kManifestFetchTimeout = std::chrono::seconds(15);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

BackendResult<BackendManifest> fetch_manifest(const std::string& url, std::string_view variant) {
  if (!backend_url_allowed(url))
    return fail(BackendErrc::InvalidInput, fmt::format("manifest URL 须为 https（拒绝明文/降级）: {}", url));
  http::AgentSettings settings;
  settings.total_timeout = kManifestFetchTimeout;
  http::Session session(settings);
  std::string body;
  bool too_large = false;
  http::ReplyHandlers handlers;
  handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
    if (body.size() + chunk.size() > kBackendManifestBodyLimit) {
      too_large = true;
      return "too large";
    }
    body.append(chunk);
    return std::nullopt;
  };
  auto head = session.get(http::Request{.url = url}, handlers);
  if (too_large)
    return fail(BackendErrc::Remote,
                fmt::format("manifest 超过 {} 字节上限（拒绝）", kBackendManifestBodyLimit));
  if (!head) {
    if (head.error().kind == http::HttpErrc::Status && head.error().context == "HTTP status 404") {
      return fail(BackendErrc::NotFound,
                  fmt::format("未找到匹配的 GPU 加速后端（{} 尚未发布）。可继续使用随安装包提供的 Vulkan/CPU "
                              "后端（如可用）；较新显卡的对应加速后端可能仍在制作中，可稍后重试。",
                              variant));
    }
    return fail(BackendErrc::Remote, fmt::format("拉 manifest 失败: {}: {}", url, head.error().context));
  }
  auto manifest = parse_backend_manifest(body);
  if (!manifest)
    return fail(BackendErrc::InvalidInput,
                fmt::format("解析 manifest JSON 失败: {}", manifest.error().context));
  return std::move(*manifest);
}

// The staging folder as a real folder of its own: a link planted in its
// place would send the package's files elsewhere.
BackendResult<void> prepare_staging(const fs::path& staging) {
  std::error_code ec;
  const auto status = fs::symlink_status(staging, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(status)) {
    fs::remove(staging, ec);
    if (ec) return fail(BackendErrc::Io, fmt::format("删 {} 失败: {}", staging.string(), ec.message()));
  }
  fs::create_directories(staging, ec);
  if (ec) return fail(BackendErrc::Io, fmt::format("建 {} 失败: {}", staging.string(), ec.message()));
  return {};
}

BackendResult<void> swap_into_place(const fs::path& staging, const fs::path& target) {
  std::error_code ec;
  const auto fail_swap = [&](const std::error_code& cause) {
    return fail(BackendErrc::Io, fmt::format("就位 {} 失败: {}", target.string(), cause.message()));
  };
  if (!fs::exists(fs::symlink_status(target, ec))) {
    fs::rename(staging, target, ec);
    if (ec) return fail_swap(ec);
    return {};
  }
  fs::path bak = target;
  bak += ".bak";
  fs::remove_all(bak, ec);
  fs::rename(target, bak, ec);
  if (ec) return fail_swap(ec);
  fs::rename(staging, target, ec);
  if (ec) {
    std::error_code back;
    fs::rename(bak, target, back);
    return fail_swap(ec);
  }
  fs::remove_all(bak, ec);
  return {};
}

// A file an interrupted install finished earlier: a plain file whose size
// and digest are the manifest's.
bool already_staged(const fs::path& path, const ExpectedBlob& file) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status) || fs::file_size(path, ec) != file.size || ec) return false;
  const auto digest = sha256_file(path);
  return digest && equals_ignore_ascii_case(digest->sha256, file.sha256);
}

}  // namespace

fs::path backends_dir() {
  return resolve_data_root() / "backends";
}

fs::path backend_dir(std::string_view variant) {
  return backends_dir() / std::string(variant);
}

BackendResult<fs::path> install_backend(std::string_view engine_version, std::string_view variant,
                                        const ProgressSink& progress, const TransferTuning& tuning) {
  if (!is_valid_backend_name(variant))
    return fail(BackendErrc::InvalidInput, fmt::format("非法的加速后端名: {}", variant));
  const fs::path root = backends_dir();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(BackendErrc::Io, fmt::format("建 {} 失败: {}", root.string(), ec.message()));

  auto lock = acquire_model_download_lock(root, "backend-" + std::string(variant));
  if (!lock)
    return fail(BackendErrc::Busy,
                fmt::format("获取 {} 下载锁失败（可能已有下载在进行）: {}", variant, lock.error().context));

  const fs::path target = root / std::string(variant);
  fs::path bak = target;
  bak += ".bak";
  fs::remove_all(bak, ec);

  const std::string base = backends_base_url();
  const std::string platform = backend_platform_key();
  const std::string manifest_url =
      fmt::format("{}/{}/{}/{}/manifest.json", base, engine_version, platform, variant);
  auto manifest = fetch_manifest(manifest_url, variant);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto valid = validate_backend_manifest(*manifest, variant, engine_version); !valid)
    return std::unexpected(std::move(valid.error()));

  const fs::path staging = root / ("." + std::string(variant) + ".downloading");
  if (auto prepared = prepare_staging(staging); !prepared)
    return std::unexpected(std::move(prepared.error()));

  const std::string files_url = manifest->files_base.empty()
                                    ? fmt::format("{}/{}/{}/{}", base, engine_version, platform, variant)
                                    : fmt::format("{}/{}", base, manifest->files_base);
  std::uint64_t total = 0;
  for (const ExpectedBlob& file : manifest->files) total = saturating_add(total, file.size);
  SignedDownloadOptions options;
  options.allow_loopback_http = backends_loopback_http_allowed();
  options.tuning = tuning;
  std::uint64_t before = 0;
  for (const ExpectedBlob& file : manifest->files) {
    if (already_staged(staging / file.path, file)) {
      before = saturating_add(before, file.size);
      if (progress) progress({before, total, before});
      continue;
    }
    const ProgressSink sink = [&](const TransferProgress& at) {
      if (progress) progress({saturating_add(before, at.done), total, saturating_add(before, at.kept)});
    };
    auto got = download_signed_file(files_url + "/" + file.path, file.sha256, file.size, staging, file.path,
                                    sink, options);
    if (!got) {
      // Bytes that failed their digest say the package is not what the
      // manifest promised: nothing of it is kept. A transfer that merely
      // broke off keeps its staging so the next install resumes.
      if (got.error().kind == BackendErrc::Verify) fs::remove_all(staging, ec);
      return std::unexpected(std::move(got.error()));
    }
    before = saturating_add(before, file.size);
  }

  if (auto verified = verify_dir_against_expected_blobs(staging, manifest->files); !verified) {
    fs::remove_all(staging, ec);
    return std::unexpected(std::move(verified.error()));
  }
  if (auto swapped = swap_into_place(staging, target); !swapped)
    return std::unexpected(std::move(swapped.error()));
  return target;
}

std::vector<std::string> scan_installed_backends() {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(backends_dir(), ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.starts_with('.') || name.ends_with(".bak")) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> list_installed_backend_dirs() {
  std::vector<fs::path> dirs;
  for (const std::string& name : scan_installed_backends()) dirs.push_back(backend_dir(name));
  return dirs;
}

BackendResult<void> remove_backend(std::string_view variant) {
  if (!is_valid_backend_name(variant))
    return fail(BackendErrc::InvalidInput, fmt::format("非法的加速后端名: {}", variant));
  const fs::path dir = backend_dir(variant);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec)))
    return fail(BackendErrc::NotFound, fmt::format("未安装该加速后端: {}", variant));
  fs::remove_all(dir, ec);
  if (ec) return fail(BackendErrc::Io, fmt::format("删 {} 失败: {}", dir.string(), ec.message()));
  return {};
}

}  // namespace ardvex::models
