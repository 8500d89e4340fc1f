#include "ardvex/models/store_installed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/root_report.hpp"
#include "ardvex/models/store_leftovers.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/models/store_migration.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_roots.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

// An I/O error while testing counts as existing.
bool exists_or_unknown(const fs::path& p) {
  auto present = probe_entry(p);
  return !present || *present;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::expected<std::uint64_t, std::error_code> sum_dir_file_sizes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (!it->is_regular_file(st_ec)) continue;
    const auto size = it->file_size(st_ec);
    if (!st_ec) total = saturating_add(total, size);
  }
  if (ec) return std::unexpected(ec);
  return total;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool all_expected_blobs_present(const fs::path& dir, std::span<const ExpectedBlob> blobs) {
  for (const auto& b : blobs) {
    auto found = find_unique_file_named(dir, expected_blob_file_name(b));
    if (!found) return false;
    if (b.size == 0) continue;
    std::error_code ec;
    const auto size = fs::file_size(*found, ec);
    if (ec || size != b.size) return false;
  }
  return true;
}

bool gguf_set_complete(std::span<const std::string> patterns, std::span<const std::string> names,
                       std::span<const ExpectedBlob> blobs, bool needs_projector) {
  if (names.empty()) return false;
  const bool has_main = std::any_of(names.begin(), names.end(),
                                    [&](const std::string& n) { return !is_projector_file(blobs, n); });
  if (!has_main) return false;
  for (const auto& pattern : patterns) {
    if (!ends_with(pattern, ".gguf")) continue;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return glob_match(pattern, n); }))
      return false;
  }
  if (needs_projector && std::none_of(names.begin(), names.end(),
                                      [&](const std::string& n) { return is_projector_file(blobs, n); }))
    return false;
  return true;
}

bool manifest_weights_present(const fs::path& store_path, std::string_view model_id,
                              const Manifest& manifest) {
  auto view = weights_layer_view_name(manifest);
  auto dir = view_dir_in_root(store_path, model_id);
  if (!view || !dir) return false;
  std::error_code ec;
  return fs::is_regular_file(*dir / *view, ec);
}

std::vector<ExpectedBlob> pin_expected_blobs_to_manifest(std::span<const ExpectedBlob> blobs,
                                                         const std::optional<Manifest>& manifest) {
  std::vector<ExpectedBlob> pinned(blobs.begin(), blobs.end());
  if (!manifest) return pinned;
  for (ExpectedBlob& blob : pinned) {
    if (!is_placeholder_digest(blob.sha256)) continue;
    for (const Layer& layer : manifest->layers) {
      if (layer.view_name != expected_blob_file_name(blob)) continue;
      blob.sha256 = layer.digest;
      blob.size = layer.size;
    }
  }
  return pinned;
}

ManifestResult<std::vector<ExpectedBlob>> installed_expected_blobs(const fs::path& root,
                                                                   const CatalogModel& entry) {
  std::optional<Manifest> manifest;
  if (const auto path = manifest_path_for(root, entry.id); path && entry_exists(*path)) {
    auto read = read_manifest_file(*path);
    if (!read) return std::unexpected(std::move(read.error()));
    manifest = std::move(*read);
  }
  return pin_expected_blobs_to_manifest(entry.expected_blobs, manifest);
}

bool catalog_entry_installed_in(const CatalogModel& entry, const fs::path& view_dir) {
  return catalog_entry_installed_in(entry, entry.expected_blobs, view_dir);
}

bool catalog_entry_installed_in(const CatalogModel& entry, std::span<const ExpectedBlob> blobs,
                                const fs::path& view_dir) {
  if (entry.companion) return aligner_files_in(view_dir, blobs).has_value();
  if (variant_has_ocr_blobs(entry))
    return ocr_files_in(view_dir, blobs).has_value() && all_expected_blobs_present(view_dir, blobs);
  if (variant_has_asr_blobs(entry))
    return asr_dir_in(view_dir, blobs).has_value() && all_expected_blobs_present(view_dir, blobs);
  const auto names = list_gguf_file_names(view_dir);
  return gguf_set_complete(entry.gguf_include, names, blobs, entry_accepts_images(entry)) &&
         all_expected_blobs_present(view_dir, blobs);
}

InstalledCheck::InstalledCheck() : usable_roots_(usable_store_paths()), models_root_(resolve_models_root()) {}

bool InstalledCheck::installed(const CatalogModel& entry) const {
  // The first root that holds the model, as find_model_store_path picks it.
  const fs::path* store_path = &models_root_;
  for (const auto& root : usable_roots_) {
    if (model_present_in_root(root, entry.id)) {
      store_path = &root;
      break;
    }
  }
  if (unfinished_in(*store_path, entry.id)) return false;
  const auto blobs = installed_expected_blobs(*store_path, entry);
  if (!blobs) return false;
  return catalog_entry_installed_in(entry, *blobs, model_view_dir_in(*store_path, entry.id));
}

std::uint64_t manifest_bytes(const Manifest& manifest) {
  std::set<std::string> digests;
  std::uint64_t total = 0;
  for (const auto& l : manifest.layers)
    if (digests.insert(ascii_lower(l.digest)).second) total = saturating_add(total, l.size);
  return total;
}

std::optional<std::uint64_t> installed_model_bytes(std::string_view model_id) {
  const fs::path root = find_model_store_path(model_id);
  if (const auto path = manifest_path_for(root, model_id); path && entry_exists(*path)) {
    auto manifest = read_manifest_file(*path);
    if (!manifest) return std::nullopt;
    return manifest_bytes(*manifest);
  }
  auto size = sum_dir_file_sizes(model_view_dir_in(root, model_id));
  if (!size) return std::nullopt;
  return *size;
}

bool is_model_installed(std::string_view model_id) {
  if (auto entry = find_catalog_model(model_id)) return InstalledCheck().installed(*entry);
  for (const auto& root : usable_store_paths()) {
    if (unfinished_in(root, model_id)) continue;
    auto manifest_path = manifest_path_for(root, model_id);
    if (manifest_path && exists_or_unknown(*manifest_path)) {
      auto manifest = read_manifest_file(*manifest_path);
      if (manifest && manifest_weights_present(root, model_id, *manifest)) return true;
      continue;
    }
    if (find_installed_weights_in_root(root, model_id)) return true;
  }
  return false;
}

std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::error_code> list_installed_in_root(
    const fs::path& store_path) {
  std::error_code ec;
  fs::directory_iterator probe(store_path, ec);
  if (ec) return std::unexpected(ec);
  std::vector<std::pair<std::string, std::uint64_t>> found;
  std::set<std::string> recorded;
  std::set<std::string> skipped_names;  // valid manifests whose weights view is gone
  fs::directory_iterator it(manifests_dir(store_path), ec), end;
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
  if (!ec) {
    for (; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(ec);
      const auto name = it->path().filename().string();
      if (name.starts_with('.') || !ends_with(name, ".json")) continue;
      const auto stem = name.substr(0, name.size() - 5);
      if (!is_valid_model_name(stem)) continue;
      if (removal_interrupted_in(store_path, stem)) {
        skipped_names.insert(stem);
        continue;
      }
      auto bytes = platform::read_whole_file(it->path());
      if (!bytes) return std::unexpected(bytes.error());
      auto manifest = parse_manifest_bytes(*bytes);
      if (!manifest) continue;
      if (!manifest_weights_present(store_path, stem, *manifest)) {
        skipped_names.insert(stem);
        continue;
      }
      if (recorded.insert(stem).second) found.emplace_back(stem, manifest_bytes(*manifest));
    }
    if (ec) return std::unexpected(ec);
  }
  if (auto dirs = list_model_dirs(store_path)) {
    for (const auto& name : *dirs) {
      if (recorded.contains(name) || skipped_names.contains(name)) continue;
      if (auto mp = manifest_path_for(store_path, name); mp && exists_or_unknown(*mp)) continue;
      if (unfinished_in(store_path, name)) continue;
      if (!find_installed_weights_in_root(store_path, name)) continue;
      recorded.insert(name);
      found.emplace_back(name, sum_dir_file_sizes(store_path / name).value_or(0));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<InstalledModelEntry> list_installed_in_root_lenient(const fs::path& store_path,
                                                                const std::optional<std::string>& root_code) {
  auto listed = list_installed_in_root(store_path);
  std::vector<InstalledModelEntry> out;
  if (!listed) {
    if (listed.error() != std::errc::no_such_file_or_directory)
      log::warn("ardvex_models::download::installed",
                fmt::format("枚举根 {}（{}）已装模型失败（视为空）：{}", root_code.value_or("builtin"),
                            store_path.string(), listed.error().message()));
    return out;
  }
  for (auto& [name, size] : *listed) out.push_back(InstalledModelEntry{name, size, root_code});
  return out;
}

InstalledListing list_installed_over(std::span<const StoreRoot> roots) {
  InstalledListing listing;
  std::set<std::string> names;
  for (const auto& root : roots) {
    const auto code = root.volume ? std::optional<std::string>(root.volume->id) : std::nullopt;
    if (root.state == RootState::identity_conflict) {
      listing.warnings.push_back(RootWarning{root.label, std::string(kRootConflictText), code});
      continue;
    }
    if (root.state == RootState::unavailable) {
      listing.warnings.push_back(RootWarning{root.label, std::string(kRootUnpluggedText), code});
      continue;
    }
    auto listed = list_installed_in_root(root.store_path);
    if (!listed) {
      if (listed.error() == std::errc::no_such_file_or_directory) {
        if (code)
          listing.warnings.push_back(RootWarning{root.label, std::string(kRootStoreMissingText), code});
      } else {
        listing.warnings.push_back(
            RootWarning{root.label, std::string(kRootReadFailedPrefix) + listed.error().message(), code});
      }
      continue;
    }
    for (auto& [name, size] : *listed)
      if (names.insert(name).second) listing.entries.push_back(InstalledModelEntry{name, size, code});
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return listing;
}

InstalledListing list_installed_everywhere() {
  return list_installed_over(resolve_roots_cached());
}

std::vector<std::string> catalog_stem_set(std::span<const CatalogModel> catalog) {
  std::set<std::string> stems;
  for (const auto& entry : catalog)
    if (auto stem = model_id_to_file_stem(entry.id)) stems.insert(ascii_lower(*stem));
  return {stems.begin(), stems.end()};
}

namespace {
template <class Entries>
void drop_catalogued(Entries& entries) {
  const auto stems = catalog_stem_set(builtin_catalog_models());
  std::erase_if(entries, [&](const InstalledModelEntry& e) {
    return std::binary_search(stems.begin(), stems.end(), ascii_lower(e.name));
  });
}
}  // namespace

InstalledListing list_uncatalogued_installed() {
  auto listing = list_installed_everywhere();
  drop_catalogued(listing.entries);
  return listing;
}

std::vector<InstalledModelEntry> list_uncatalogued_in_root(const fs::path& store_path,
                                                           const std::optional<std::string>& root_code) {
  auto entries = list_installed_in_root_lenient(store_path, root_code);
  drop_catalogued(entries);
  return entries;
}

std::optional<AlignerFiles> locate_aligner_or_companion(std::string_view model_id) {
  if (auto own = locate_aligner_files(model_id)) return own;
  auto entry = find_catalog_model(model_id);
  if (!entry) return std::nullopt;
  const auto family = ascii_lower(entry->family);
  for (const auto& candidate : builtin_catalog_models()) {
    if (!candidate.companion || !candidate.ready) continue;
    const bool serves = std::any_of(candidate.enhances.begin(), candidate.enhances.end(),
                                    [&](const std::string& f) { return ascii_lower(f) == family; });
    if (!serves || !is_model_installed(candidate.id) || engine_too_old_error(candidate.id)) continue;
    if (auto files = locate_aligner_files(candidate.id)) return files;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> locate_model_storage(std::string_view model_id) {
  const auto root = find_model_store_path(model_id);
  std::error_code ec;
  fs::file_time_type when;
  bool have = false;
  if (auto mp = manifest_path_for(root, model_id)) {
    when = fs::last_write_time(*mp, ec);
    have = !ec;
  }
  if (!have) {
    when = fs::last_write_time(model_view_dir(model_id), ec);
    if (ec) return std::nullopt;
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::file_clock::to_sys(when).time_since_epoch())
                        .count();
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

}  // namespace ardvex::models
