#include "ardvex/models/store_paths.hpp"

#include <fmt/format.h>

#include <fstream>

#include "ardvex/common/platform.hpp"

namespace ardvex::models {
namespace fs = std::filesystem;
namespace {

bool is_hex(char c, bool upper_too) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_too && c >= 'A' && c <= 'F');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

IoError make_io_error(std::error_code code, std::string_view context) {
  if (context.empty()) return {code, code.message()};
  return {code, fmt::format("{}: {}", context, code.message())};
}

std::optional<std::string> model_id_to_file_stem(std::string_view model_id) {
  std::string stem(model_id);
  for (char& c : stem) {
    if (c == ':') c = '-';
  }
  if (!is_valid_model_name(stem)) return std::nullopt;
  return stem;
}

bool is_sha256_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_hex(c, false)) return false;
  }
  return true;
}

bool is_hex_txn_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!is_hex(c, true)) return false;
  }
  return true;
}

bool is_plain_base_name(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  if (text.find_first_of("/\\") != std::string_view::npos) return false;
  return !text.starts_with('.');  // also refuses "." and ".."
}

fs::path manifests_dir(const fs::path& root) {
  return root / ".manifests";
}
fs::path blobs_dir(const fs::path& root) {
  return root / ".blobs";
}
fs::path store_locks_dir(const fs::path& root) {
  return root / ".locks";
}

std::optional<fs::path> manifest_path_for(const fs::path& root, std::string_view model_id) {
  const auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return manifests_dir(root) / (*stem + ".json");
}

std::optional<fs::path> pending_marker_path_for(const fs::path& root, std::string_view model_id) {
  const auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return manifests_dir(root) / (".pending." + *stem);
}

fs::path blob_path_for(const fs::path& root, std::string_view digest) {
  return blobs_dir(root) / fmt::format("sha256-{}", digest);
}

bool store_path_exists(const fs::path& root, std::string_view digest) {
  std::error_code ec;
  return fs::exists(blob_path_for(root, digest), ec);
}

IoResult<void> atomic_write_file(const fs::path& target, std::string_view bytes) {
  if (!target.has_parent_path()) {
    return std::unexpected(
        IoError{std::make_error_code(std::errc::invalid_argument), std::string(kAtomicWriteNoParent)});
  }
  const fs::path dir = target.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(make_io_error(ec));
  std::string name = target.filename().string();
  if (name.empty()) name = "atomic";
  const fs::path tmp = dir / fmt::format(".{}.tmp.{}", name, platform::current_pid());
  fs::remove(tmp, ec);  // a leftover of a crashed earlier write by a process with this pid
  auto file = platform::create_new_file(tmp, 0644);
  if (!file) return std::unexpected(make_io_error(file.error()));
  ec = platform::write_all(*file, bytes);
  if (!ec) ec = platform::fsync_file(*file);
  if (!ec) ec = file->close();
  if (!ec) fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(make_io_error(ec));
  }
  platform::fsync_dir(dir);
  return {};
}

IoResult<void> remove_relocation_staging(const fs::path& root, std::string_view txn_id) {
  if (!is_hex_txn_id(txn_id)) {
    return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument),
                                   "非法 txn_id（非 32-hex）·拒构造删除路径"});
  }
  const fs::path staging_root = root / ".migrating";
  const auto link = platform::is_symlink_no_follow(staging_root);
  if (!link) {
    if (link.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(make_io_error(link.error()));
  }
  std::error_code ec;
  if (*link || !fs::is_directory(staging_root, ec)) {
    return std::unexpected(IoError{std::make_error_code(std::errc::not_a_directory),
                                   ".migrating 非普通目录（疑 symlink 篡改）"});
  }
  fs::remove_all(staging_root / std::string(txn_id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(make_io_error(ec));
  return {};
}

IoResult<void> remove_pending_digest_marker(const fs::path& root, std::string_view model_id) {
  const auto path = pending_marker_path_for(root, model_id);
  if (!path) return {};
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(make_io_error(ec));
  return {};
}

IoResult<std::string> read_record_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    return std::unexpected(
        make_io_error(ec ? ec
                         : std::make_error_code(exists ? std::errc::permission_denied
                                                       : std::errc::no_such_file_or_directory)));
  }
  std::string out;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    if (out.size() > kMaxRecordFileBytes) {
      return std::unexpected(
          IoError{std::make_error_code(std::errc::file_too_large),
                  fmt::format("文件超过 {} 字节上限，拒绝读入: {}", kMaxRecordFileBytes, path.string())});
    }
  }
  if (in.bad()) return std::unexpected(make_io_error(std::make_error_code(std::errc::io_error)));
  return out;
}

IoResult<std::vector<std::string>> read_line_list(const fs::path& path) {
  auto text = read_record_file(path);
  if (!text) {
    if (text.error().code == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return std::unexpected(std::move(text.error()));
  }
  std::vector<std::string> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto cut = rest.find('\n');
    std::string_view line = rest.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return lines;
}

std::optional<std::string> first_sha256_line(std::string_view text) {
  while (true) {
    const auto cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (is_sha256_hex_digest(line)) return std::string(line);
    if (cut == std::string_view::npos) return std::nullopt;
    text.remove_prefix(cut + 1);
  }
}

std::set<std::string> catalog_file_stems(std::span<const CatalogModel> list) {
  std::set<std::string> stems;
  for (const CatalogModel& entry : list) {
    if (auto stem = model_id_to_file_stem(entry.id)) stems.insert(ascii_lower(*stem));
  }
  return stems;
}

}  // namespace ardvex::models
