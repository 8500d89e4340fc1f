#include "ardvex/models/store_paths.hpp"

#include <fmt/format.h>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/catalog_model.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

bool is_hex(char c, bool allow_upper) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (allow_upper && c >= 'A' && c <= 'F');
}

std::optional<fs::path> in_manifests(const fs::path& root, std::string_view model_id, std::string_view prefix,
                                     std::string_view suffix) {
  auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return manifests_dir(root) / (std::string(prefix) + *stem + std::string(suffix));
}

std::string trim(std::string_view s) {
  const auto* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string io_text(const std::error_code& ec) {
  return ec.message();
}

std::optional<std::string> model_id_to_file_stem(std::string_view model_id) {
  std::string stem(model_id);
  for (char& c : stem)
    if (c == ':') c = '-';
  if (!is_valid_model_name(stem)) return std::nullopt;
  return stem;
}

bool is_sha256_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!is_hex(c, false)) return false;
  return true;
}

bool is_hex_txn_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!is_hex(c, true)) return false;
  return true;
}

bool is_safe_view_name(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  if (text == "." || text == ".." || text.front() == '.') return false;
  return text.find_first_of("/\\") == std::string_view::npos;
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
  return in_manifests(root, model_id, "", ".json");
}
std::optional<fs::path> pending_marker_path_for(const fs::path& root, std::string_view model_id) {
  return in_manifests(root, model_id, ".pending.", "");
}
std::optional<fs::path> removing_marker_path_for(const fs::path& root, std::string_view model_id) {
  return in_manifests(root, model_id, ".removing.", "");
}
std::optional<fs::path> view_dir_in_root(const fs::path& root, std::string_view model_id) {
  auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return root / *stem;
}
fs::path blob_path_for(const fs::path& root, std::string_view digest) {
  return blobs_dir(root) / ("sha256-" + std::string(digest));
}

std::expected<bool, std::error_code> probe_entry(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
    return std::unexpected(ec);
  }
  return st.type() != fs::file_type::not_found;
}

bool entry_exists(const fs::path& path) {
  auto present = probe_entry(path);
  return present && *present;
}

StoreResult<void> atomic_write_file(const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path() || path.parent_path().empty())
    return fail(StoreErrc::InvalidInput, std::string(kNoParentText));
  // The shared writer flushes the file before the rename and the folder
  // after it, so a published manifest survives a power cut.
  auto written = write_file_atomically(path, bytes);
  if (!written) return fail(StoreErrc::Io, written.error().context);
  return {};
}

std::string pending_marker_text(std::span<const std::string> digests) {
  std::string text;
  for (const auto& d : digests)
    if (is_sha256_hex_digest(d)) text += d + "\n";
  return text;
}

StoreResult<void> write_pending_digest_marker(const fs::path& root, std::string_view model_id,
                                              std::span<const std::string> digests) {
  auto path = pending_marker_path_for(root, model_id);
  if (!path) return fail(StoreErrc::InvalidInput, "非法模型 id（无法解析为 pending 键）");
  return atomic_write_file(*path, pending_marker_text(digests));
}

StoreResult<void> remove_pending_digest_marker(const fs::path& root, std::string_view model_id) {
  auto path = pending_marker_path_for(root, model_id);
  if (!path) return {};
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(StoreErrc::Io, io_text(ec));
  return {};
}

std::expected<std::vector<std::string>, std::error_code> read_pending_digests(const fs::path& marker) {
  auto text = platform::read_whole_file(marker);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return std::unexpected(text.error());
  }
  std::vector<std::string> digests;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    auto line = trim(rest.substr(0, nl));
    if (is_sha256_hex_digest(line)) digests.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return digests;
}

}  // namespace ardvex::models
