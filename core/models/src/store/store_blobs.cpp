#include "ardvex/models/store_blobs.hpp"

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "ardvex/common/crash_point.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/sha256.hpp"
#include "ardvex/models/store_paths.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

BlobError io_error(std::error_code ec) {
  return BlobError{BlobError::Kind::Io, ec};
}

BlobError corrupt(std::string_view digest, std::uint64_t expected, std::uint64_t actual) {
  BlobError e{BlobError::Kind::Corrupt};
  e.text = std::string(digest);
  e.expected_size = expected;
  e.actual_size = actual;
  return e;
}

bool is_temp_suffix(std::string_view text) {
  const auto dot = text.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dot != std::string_view::npos && digits(text.substr(0, dot)) && digits(text.substr(dot + 1));
}

void remove_view_temps(const fs::path& dir, std::string_view view_name) {
  const std::string prefix = "." + std::string(view_name) + ".tmp.";
  std::vector<fs::path> temps;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code entry_ec;
    if (name.starts_with(prefix) && is_temp_suffix(std::string_view(name).substr(prefix.size())) &&
        !it->is_directory(entry_ec))
      temps.push_back(it->path());
  }
  for (const fs::path& temp : temps) fs::remove(temp, ec);
}

}  // namespace

std::string BlobError::display() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("blob I/O: {}", io.message());
    case Kind::DigestMismatch:
      return fmt::format("内容摘要不符（完整性校验失败）：期望 {}，实际 {}", text, actual);
    case Kind::Corrupt:
      return fmt::format("blob {} 大小不符（库损坏？期望 {}B，库内 {}B）——fail-closed 不覆盖", text,
                         expected_size, actual_size);
    case Kind::ViewExists:
      return fmt::format("视图文件名已存在，拒绝覆盖（跨 layer 撞名？）: {}", text);
    case Kind::BadId:
      return fmt::format("非法模型 id（无法解析为 slug）: {}", text);
    case Kind::BadViewName:
      return fmt::format("非法视图文件名（须为纯 basename）: {}", text);
  }
  return text;
}

std::string unique_temp_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("{}.{}", platform::current_pid(), counter.fetch_add(1));
}

std::expected<FileDigest, std::error_code> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::io_error));
  }
  auto digest = Sha256::start();
  if (!digest) return std::unexpected(digest.error());
  std::vector<char> buffer(1 << 20);
  FileDigest out;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      digest->update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      out.size += static_cast<std::uint64_t>(got);
    }
  }
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  out.sha256 = digest->finish_hex();
  return out;
}

std::error_code link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec == std::errc::cross_device_link) {
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(to, ignored);
    }
  }
  return ec;
}

BlobResult<PlacedBlob> place_blob(const fs::path& root, std::string_view digest, const fs::path& source_file,
                                  std::uint64_t size) {
  const auto blob = blob_path_for(root, digest);
  std::error_code ec;
  const auto st = fs::symlink_status(blob, ec);
  const bool missing =
      ec == std::errc::no_such_file_or_directory || (!ec && st.type() == fs::file_type::not_found);
  if (ec && !missing) return std::unexpected(io_error(ec));
  if (!missing) {
    const auto length = fs::file_size(blob, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (length != size) return std::unexpected(corrupt(digest, size, length));
    // Same size is not proof: a damaged blob of the right length would be
    // linked into every model that shares it. Check the content once here.
    auto actual = sha256_file(blob);
    if (!actual) return std::unexpected(io_error(actual.error()));
    if (actual->sha256 == digest) return PlacedBlob{std::string(digest), true};
  }
  fs::create_directories(blobs_dir(root), ec);
  if (ec) return std::unexpected(io_error(ec));
  // Built under a temporary name so a crash or a failed copy never leaves a
  // partial file under the digest's name; the rename also replaces a
  // damaged blob of the same size.
  const auto temp = blobs_dir(root) / (".sha256-" + std::string(digest) + ".tmp." + unique_temp_suffix());
  if (auto err = link_or_copy(source_file, temp)) return std::unexpected(io_error(err));
  fs::rename(temp, blob, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(io_error(ec));
  }
  return PlacedBlob{std::string(digest), false, !missing};
}

BlobResult<void> create_view(const fs::path& root, std::string_view model_id, const Layer& layer) {
  if (!is_safe_view_name(layer.view_name))
    return std::unexpected(BlobError{BlobError::Kind::BadViewName, {}, layer.view_name});
  auto dir = view_dir_in_root(root, model_id);
  if (!dir) return std::unexpected(BlobError{BlobError::Kind::BadId, {}, std::string(model_id)});
  const auto target = *dir / layer.view_name;
  auto present = probe_entry(target);
  if (!present) return std::unexpected(io_error(present.error()));
  if (*present) return std::unexpected(BlobError{BlobError::Kind::ViewExists, {}, layer.view_name});
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Every caller holds the model's lock, so a temp of this view name that is
  // already there was left by a crash; it would pass for an undeclared file.
  remove_view_temps(*dir, layer.view_name);
  const auto temp = *dir / ("." + layer.view_name + ".tmp." + unique_temp_suffix());
  fs::remove(temp, ec);
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  if (auto err = link_or_copy(blob_path_for(root, layer.digest), temp)) {
    cleanup();
    return std::unexpected(io_error(err));
  }
  crash_point("view:linked");
  const auto length = fs::file_size(temp, ec);
  if (ec) {
    cleanup();
    return std::unexpected(io_error(ec));
  }
  if (length != layer.size) {
    cleanup();
    return std::unexpected(corrupt(layer.digest, layer.size, length));
  }
  fs::rename(temp, target, ec);
  cleanup();
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

}  // namespace ardvex::models
