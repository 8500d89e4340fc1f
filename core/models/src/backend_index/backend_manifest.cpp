// Name rules of backend packages, the manifest's checks against this engine,
// the manifest of a folder of built files and the check of a folder against
// a manifest's file list.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "ardvex/models/model_card.hpp"
#include "ardvex/models/store_blobs.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string io_text(const std::error_code& ec) {
  return ec.message();
}

}  // namespace

bool is_valid_backend_name(std::string_view name) {
  // A leading point would hide the package among the staging folders.
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_'; });
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find_first_of("/\\\"*:<>?|") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (!is_valid_utf8(name)) return false;
  char32_t first = 0;
  char32_t last = 0;
  for (std::size_t at = 0; at < name.size();) {
    const auto c = decode_utf8(name, at);
    if (!c) return false;
    if (is_control(c->code_point)) return false;
    if (at == 0) first = c->code_point;
    last = c->code_point;
    at += c->length;
  }
  return !is_unicode_whitespace(first) && !is_unicode_whitespace(last);
}

bool is_valid_files_base(std::string_view files_base) {
  if (files_base.size() > 128 || files_base.empty()) return false;
  if (files_base.front() == '/' || files_base.back() == '/') return false;
  std::size_t start = 0;
  while (start <= files_base.size()) {
    const auto slash = files_base.find('/', start);
    const auto end = slash == std::string_view::npos ? files_base.size() : slash;
    const std::string_view segment = files_base.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    const bool plain = std::all_of(segment.begin(), segment.end(), [](char c) {
      return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
    });
    if (!plain) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

BackendResult<void> validate_backend_manifest(const BackendManifest& manifest, std::string_view variant,
                                              std::string_view engine_version) {
  const auto invalid = [](std::string text) { return fail(BackendErrc::InvalidInput, std::move(text)); };
  if (manifest.schema != 1)
    return invalid(fmt::format("manifest schema={} 不支持（期望 {}）", manifest.schema, 1));
  if (manifest.variant != variant)
    return invalid(fmt::format("manifest variant={} 与请求 {} 不符", manifest.variant, variant));
  if (manifest.engine_version != engine_version)
    return invalid(fmt::format("manifest engine_version={} 与本引擎 {} 不符——引擎升级后须重下该 variant",
                               manifest.engine_version, engine_version));
  if (manifest.files.empty()) return invalid("manifest files 为空");
  if (!manifest.files_base.empty() && !is_valid_files_base(manifest.files_base))
    return invalid(fmt::format("manifest files_base 非法（路径穿越/非法段）: {}", manifest.files_base));
  if (auto checked = check_expected_blobs(manifest.files, "files"); !checked)
    return invalid("manifest " + checked.error().display());
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (!is_safe_file_name(manifest.files[i].path))
      return invalid(fmt::format("files[{}].path 非法（路径穿越/非法名）: {}", i, manifest.files[i].path));
  }
  return {};
}

BackendResult<BackendManifest> build_backend_manifest_from_dir(const fs::path& dir, std::string_view variant,
                                                               std::string_view engine_version,
                                                               std::string_view llama_version,
                                                               std::string_view files_base) {
  if (!is_valid_backend_name(variant))
    return fail(BackendErrc::InvalidInput, fmt::format("非法的加速后端名: {}", variant));
  if (!files_base.empty() && !is_valid_files_base(files_base))
    return fail(BackendErrc::InvalidInput, fmt::format("非法 files_base（路径穿越/非法段）: {}", files_base));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(BackendErrc::Io, fmt::format("读 {} 失败: {}", dir.string(), io_text(ec)));
  BackendManifest manifest;
  manifest.engine_version = engine_version;
  manifest.llama_version = llama_version;
  manifest.files_base = files_base;
  manifest.variant = variant;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // Links and sub-folders are not part of a package: the installer only
    // ever writes plain files.
    if (entry.is_symlink(type_ec) || !entry.is_regular_file(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name))
      return fail(BackendErrc::InvalidInput, fmt::format("非 UTF-8 文件名: {}", to_valid_utf8(name)));
    if (name == "manifest.json") continue;
    if (!is_safe_file_name(name))
      return fail(BackendErrc::InvalidInput, fmt::format("非法文件名（拒绝入 manifest）: {}", name));
    auto digest = sha256_file(entry.path());
    if (!digest)
      return fail(BackendErrc::Io,
                  fmt::format("计算 {} 的校验值失败: {}", entry.path().string(), io_text(digest.error())));
    if (digest->size == 0)
      return fail(BackendErrc::InvalidInput, fmt::format("空文件 {}（0 字节属误产，拒）", name));
    ExpectedBlob blob;
    blob.path = name;
    blob.sha256 = digest->sha256;
    blob.size = digest->size;
    manifest.files.push_back(std::move(blob));
  }
  if (ec) return fail(BackendErrc::Io, fmt::format("读 {} 失败: {}", dir.string(), io_text(ec)));
  std::sort(manifest.files.begin(), manifest.files.end(),
            [](const ExpectedBlob& a, const ExpectedBlob& b) { return a.path < b.path; });
  if (auto valid = validate_backend_manifest(manifest, variant, engine_version); !valid)
    return std::unexpected(valid.error());
  return manifest;
}

BackendResult<void> verify_dir_against_expected_blobs(const fs::path& dir,
                                                      const std::vector<ExpectedBlob>& files) {
  std::set<std::string> declared;
  for (const ExpectedBlob& blob : files) declared.insert(blob.path);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(BackendErrc::Io, fmt::format("读 {} 失败: {}", dir.string(), io_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!declared.contains(name))
      return fail(BackendErrc::Verify, fmt::format("含未在 manifest 声明的文件 `{}`（拒绝就位）", name));
  }
  if (ec) return fail(BackendErrc::Io, fmt::format("读 {} 失败: {}", dir.string(), io_text(ec)));
  for (const ExpectedBlob& blob : files) {
    const fs::path path = dir / blob.path;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status))
      return fail(BackendErrc::Verify, fmt::format("{} 缺失或不是普通文件（拒绝链接/目录）", path.string()));
    auto digest = sha256_file(path);
    if (!digest)
      return fail(BackendErrc::Io,
                  fmt::format("计算 {} 的校验值失败: {}", path.string(), io_text(digest.error())));
    if (digest->size != blob.size)
      return fail(BackendErrc::Verify,
                  fmt::format("{} 大小不符：期望 {}，实得 {}", blob.path, blob.size, digest->size));
    if (!equals_ignore_ascii_case(digest->sha256, blob.sha256))
      return fail(BackendErrc::Verify,
                  fmt::format("{} 校验不通过：期望 {}，实得 {}", blob.path, blob.sha256, digest->sha256));
  }
  return {};
}

}  // namespace ardvex::models
