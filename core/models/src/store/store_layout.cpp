#include "ardvex/models/store_layout.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

std::string trim(std::string_view s) {
  const auto* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::optional<fs::path> removing_marker_path_for(const fs::path& root, std::string_view model_id) {
  auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return manifests_dir(root) / (".removing." + *stem);
}

std::optional<fs::path> view_dir_in_root(const fs::path& root, std::string_view model_id) {
  auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return root / *stem;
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

StoreResult<void> write_store_file(const fs::path& path, std::string_view bytes) {
  // The shared writer flushes the file before the rename and the folder
  // after it, so a published manifest survives a power cut.
  auto written = atomic_write_file(path, bytes);
  if (!written) return fail(StoreErrc::Io, written.error().text);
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
  return write_store_file(*path, pending_marker_text(digests));
}

std::expected<std::vector<std::string>, std::error_code> read_pending_digests(const fs::path& marker) {
  auto lines = read_line_list(marker);
  if (!lines) return std::unexpected(lines.error().code);
  std::vector<std::string> digests;
  for (const auto& line : *lines) {
    auto trimmed = trim(line);
    if (is_sha256_hex_digest(trimmed)) digests.push_back(std::move(trimmed));
  }
  return digests;
}

}  // namespace ardvex::models
