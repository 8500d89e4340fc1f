#include "ardvex/models/download_verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/sha256.hpp"
#include "ardvex/common/thread_name.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/licence_notice.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr auto kHashProgressInterval = std::chrono::milliseconds(250);
constexpr unsigned kMaxVerifyThreads = 4;

Error<StoreErrc> refused(std::string text) {
  return Error<StoreErrc>{StoreErrc::Refused, std::move(text)};
}

Error<StoreErrc> io_failure(std::string context, const std::error_code& ec) {
  return Error<StoreErrc>{StoreErrc::Io, fmt::format("{}: {}", context, io_text(ec))};
}

std::error_code walk(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return ec;
    const fs::directory_entry& entry = *it;
    const bool link = entry.is_symlink(ec);
    if (ec) return ec;
    const bool folder = !link && entry.is_directory(ec);
    if (ec) return ec;
    if (folder) {
      if (auto nested = walk(entry.path(), out)) return nested;
    } else if (entry.path().extension() != ".parts") {
      out.push_back(entry.path());
    }
  }
  return ec;
}

StoreResult<void> check_expected_blob(const ExpectedBlob& blob, const std::map<std::string, fs::path>& found,
                                      const std::optional<fs::path>& store_root) {
  const std::string name(expected_blob_file_name(blob));
  const auto at = found.find(name);
  if (at == found.end())
    return std::unexpected(refused(fmt::format("缺期望文件 {}（include 未拉到 / 文件名变更）", blob.path)));
  const fs::path& file = at->second;
  std::error_code ec;
  const auto length = fs::file_size(file, ec);
  if (ec) return std::unexpected(io_failure(fmt::format("读 {} 元数据失败", file.string()), ec));
  if (length != blob.size) {
    return std::unexpected(
        refused(fmt::format("{}：大小 {} ≠ 期望 {}（下载不完整或被篡改）", blob.path, length, blob.size)));
  }
  if (store_root && is_sha256_hex_digest(ascii_lower(blob.sha256)) &&
      entry_exists(blob_path_for(*store_root, ascii_lower(blob.sha256)))) {
    return {};
  }
  auto digest = hash_file_sha256_with_size(file);
  if (!digest)
    return std::unexpected(io_failure(fmt::format("计算 {} 的校验值失败", file.string()), digest.error()));
  if (!equals_ignore_ascii_case(*digest, blob.sha256)) {
    return std::unexpected(
        refused(fmt::format("{}：sha256 {} ≠ 期望 {}（内容被篡改/损坏）", blob.path, *digest, blob.sha256)));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> hash_file_sha256_with_progress(const fs::path& path,
                                                                           const HashProgress& progress) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::io_error));
  }
  std::error_code ec;
  const std::uint64_t total = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  auto digest = Sha256::start();
  if (!digest) return std::unexpected(digest.error());
  if (progress) progress(0, total);
  auto last = std::chrono::steady_clock::now();
  std::vector<char> buffer(kVerifyReadBuffer);
  std::uint64_t done = 0;
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    if (got <= 0) break;
    digest->update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    const auto add = static_cast<std::uint64_t>(got);
    done = done > UINT64_MAX - add ? UINT64_MAX : done + add;
    if (progress && std::chrono::steady_clock::now() - last >= kHashProgressInterval) {
      progress(done, total);
      last = std::chrono::steady_clock::now();
    }
  }
  if (progress) progress(done, total);
  return digest->finish_hex();
}

std::expected<std::string, std::error_code> hash_file_sha256_with_size(const fs::path& path) {
  return hash_file_sha256_with_progress(path, {});
}

std::expected<std::vector<fs::path>, std::error_code> list_staged_files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (auto ec = walk(dir, files)) return std::unexpected(ec);
  return files;
}

StoreResult<void> verify_dir_against_expected_blobs(const fs::path& dir,
                                                    std::span<const ExpectedBlob> expected_blobs,
                                                    const std::optional<fs::path>& store_root) {
  if (expected_blobs.empty()) {
    return std::unexpected(
        refused("catalog 未声明 expectedBlobs，无法校验完整性（fail-closed 拒绝就位未校验内容）"));
  }
  auto files = list_staged_files(dir);
  if (!files) return std::unexpected(Error<StoreErrc>{StoreErrc::Io, io_text(files.error())});
  // Staged and view files carry the base name of the catalog path.
  std::map<std::string, fs::path> expected_names;
  for (const auto& blob : expected_blobs) expected_names.emplace(expected_blob_file_name(blob), fs::path());
  std::map<std::string, fs::path> found;
  for (const fs::path& file : *files) {
    const auto link = platform::is_symlink_no_follow(file);
    if (!link)
      return std::unexpected(io_failure(fmt::format("读 {} 元数据失败", file.string()), link.error()));
    if (*link)
      return std::unexpected(
          refused(fmt::format("下载的文件里有软链接 {}（不正常，已拒绝使用）", file.string())));
    const std::string name = file.filename().string();
    if (name.empty() || !is_valid_utf8(name)) {
      return std::unexpected(
          refused(fmt::format("下载含非 UTF-8 文件名 {}（无法校验，拒绝就位）", file.string())));
    }
    if (!expected_names.contains(name)) {
      if (file.parent_path() == dir && is_store_licence_notice(file)) continue;
      return std::unexpected(refused(
          fmt::format("下载含未在 expectedBlobs 声明的文件 `{}`（拒绝就位，防未校验内容混入）", name)));
    }
    if (!found.emplace(name, file).second) {
      return std::unexpected(
          refused(fmt::format("下载目录有同名文件 `{}`，无法按 basename 唯一校验（拒绝就位）", name)));
    }
  }

  // One task per blob on a small pool; the first failure in list order wins
  // so the message does not depend on thread timing.
  std::vector<std::optional<Error<StoreErrc>>> outcomes(expected_blobs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    platform::set_thread_name("verify-blobs");
    for (std::size_t i = next++; i < expected_blobs.size(); i = next++) {
      auto ok = check_expected_blob(expected_blobs[i], found, store_root);
      if (!ok) outcomes[i] = std::move(ok.error());
    }
  };
  const unsigned threads = std::clamp<unsigned>(
      std::min<std::size_t>(expected_blobs.size(), kMaxVerifyThreads), 1, kMaxVerifyThreads);
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  for (auto& outcome : outcomes) {
    if (outcome) return std::unexpected(std::move(*outcome));
  }
  return {};
}

}  // namespace ardvex::models
