// One file from a single address (a signed link or a package file on the
// download server), through the resumable ranged transfer, checked for size
// and SHA-256 before it is moved into place.
#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/backend_index.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "ardvex/models/store_blobs.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

// The address as a repository of one file, so the hub transfer (ranges,
// resume record, retries) serves it unchanged.
class DirectUrlRepo final : public RemoteRepo {
 public:
  DirectUrlRepo(std::string url, RemoteFile file) : url_(std::move(url)), file_(std::move(file)) {}
  DownloadResult<std::vector<RemoteFile>> list_files(http::Session&, std::string_view) const override {
    return std::vector<RemoteFile>{file_};
  }
  http::Request file_request(std::string_view, std::string_view, std::string_view) const override {
    return http::Request{.url = url_};
  }
  std::string name() const override { return "<signed-url>"; }

 private:
  std::string url_;
  RemoteFile file_;
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool ends_token_value(char c) {
  return c == '&' || c == ' ' || c == ')' || c == '"' || c == '\'' || c == '\n' || c == '\r';
}

// Either letter case: the digest is compared without regard to it.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool url_allowed(std::string_view url, const SignedDownloadOptions& options) {
  if (url.starts_with("https://")) return true;
  return options.allow_loopback_http && is_loopback_http_url(url);
}

}  // namespace

std::string redact_signed_url_text(std::string_view text, std::string_view url) {
  std::string out(text);
  replace_all(out, url, "<signed-url>");
  constexpr std::string_view key = "token=";
  constexpr std::string_view hidden = "<redacted>";
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at)) {
    const std::size_t start = at + key.size();
    std::size_t end = start;
    while (end < out.size() && !ends_token_value(out[end])) ++end;
    out.replace(start, end - start, hidden);
    at = start + hidden.size();
  }
  return out;
}

BackendResult<void> download_signed_file(std::string_view raw_url, std::string_view expected_sha256,
                                         std::uint64_t declared_size, const fs::path& target_dir,
                                         std::string_view file_name, const ProgressSink& progress,
                                         const SignedDownloadOptions& options) {
  const std::string url(trim_unicode_ws(raw_url));
  if (url.empty()) return fail(BackendErrc::InvalidInput, "签名 URL 为空");
  if (!url_allowed(url, options))
    return fail(BackendErrc::InvalidInput,
                fmt::format("签名 URL 须为 https（拒绝：{}）", redact_signed_url_text(url, url)));
  if (!is_hex_digest(expected_sha256))
    return fail(BackendErrc::InvalidInput,
                fmt::format("sha256 须为 64 位十六进制（实得 {} 位）", expected_sha256.size()));
  if (declared_size == 0) return fail(BackendErrc::InvalidInput, "声明字节数须 > 0");
  if (!is_safe_file_name(file_name))
    return fail(BackendErrc::InvalidInput, fmt::format("非法文件名（拒绝路径穿越/控制字符）：{}", file_name));

  std::error_code ec;
  fs::create_directories(target_dir, ec);
  if (ec) return fail(BackendErrc::Io, fmt::format("建目录 {} 失败: {}", target_dir.string(), ec.message()));
  const fs::path temp_dir = target_dir / ("." + std::string(file_name) + ".downloading");
  fs::create_directories(temp_dir, ec);
  if (ec)
    return fail(BackendErrc::Io, fmt::format("建临时目录 {} 失败: {}", temp_dir.string(), ec.message()));

  const RemoteFile remote{std::string(file_name), std::string(expected_sha256), declared_size};
  const DirectUrlRepo repo(url, remote);
  auto moved = download_repo_files(repo, "", {std::string(file_name)}, temp_dir, progress, options.tuning);
  if (!moved)
    return fail(BackendErrc::Remote,
                fmt::format("签名 URL 下载失败：{}", redact_signed_url_text(moved.error().context, url)));

  const fs::path downloaded = temp_dir / std::string(file_name);
  const auto length = fs::file_size(downloaded, ec);
  if (ec)
    return fail(BackendErrc::Io, fmt::format("读 {} 元数据失败: {}", downloaded.string(), ec.message()));
  if (length != declared_size) {
    fs::remove_all(temp_dir, ec);
    return fail(BackendErrc::Verify,
                fmt::format("下载大小不符（拒绝就位，已删）：期望 {}，实得 {}", declared_size, length));
  }
  auto digest = sha256_file(downloaded);
  if (!digest)
    return fail(BackendErrc::Io,
                fmt::format("计算 {} 的校验值失败: {}", downloaded.string(), digest.error().message()));
  if (!equals_ignore_ascii_case(digest->sha256, expected_sha256)) {
    fs::remove_all(temp_dir, ec);
    return fail(BackendErrc::Verify, fmt::format("下载文件校验不通过（可能已损坏，已删）：期望 {}，实得 {}",
                                                 expected_sha256, digest->sha256));
  }
  const fs::path final_path = target_dir / std::string(file_name);
  fs::rename(downloaded, final_path, ec);
  if (ec) return fail(BackendErrc::Io, fmt::format("就位 {} 失败: {}", final_path.string(), ec.message()));
  fs::remove_all(temp_dir, ec);
  return {};
}

}  // namespace ardvex::models
