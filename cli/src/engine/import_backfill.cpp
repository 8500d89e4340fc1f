#include "engine/import_backfill.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/records/cloud_records.hpp"
#include "engine/import_registry.hpp"
#include "engine/import_verdict.hpp"

namespace fs = std::filesystem;

namespace ardvex::cli::import_cmd {
namespace {

// A custom model lives in the store too but is recorded elsewhere.
bool is_custom_model(std::string_view id) {
  auto dir = resolve_active_profile_dir();
  if (!dir) return false;
  auto bytes = platform::read_whole_file(*dir / "custom-models.json");
  if (!bytes) return false;
  auto store = records::parse_custom_models_store_json(*bytes);
  if (!store) return false;
  return std::any_of(store->models.begin(), store->models.end(),
                     [&](const records::CustomModel& m) { return m.id == id || m.name == id; });
}

bool has_manifest(const fs::path& models_root, std::string_view id) {
  const auto path = models::manifest_path_for(models_root, id);
  return path && models::read_manifest_file(*path).has_value();
}

bool is_inside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::vector<std::string> unlist_removed_imports(const fs::path& models_root) {
  std::vector<std::string> unlisted;
  auto registry = load_imported_models();
  if (!registry) return unlisted;
  for (const auto& entry : registry->models) {
    // Only a copy the store held, gone with its manifest: a file registered
    // where it lies (another disk, unplugged) keeps its row.
    std::error_code ec;
    const fs::path weights(entry.gguf_path);
    if (!is_inside(weights, models_root) || has_manifest(models_root, entry.id) ||
        fs::exists(fs::symlink_status(weights, ec)))
      continue;
    if (auto removed = remove_imported_model(entry.id); removed && *removed) unlisted.push_back(entry.id);
  }
  return unlisted;
}

std::uint64_t unix_seconds_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::optional<fs::path> locate_installed_weights(std::string_view id) {
  auto found = models::resolve_model_argument(id);
  if (auto* weights = std::get_if<models::ModelFound>(&found)) return weights->path;
  return std::nullopt;
}

records::ImportedModel registration_of_installed(std::string_view id, const fs::path& weights) {
  std::error_code ec;
  const auto size = fs::file_size(weights, ec);
  records::ImportedModel entry;
  entry.id = std::string(id);
  entry.name = std::string(id);
  entry.source = std::string(kLocalFileSource);
  entry.category = category_id(inspect_gguf_for_import(weights).category);
  entry.gguf_path = weights.string();
  entry.bytes = ec ? 0 : size;
  entry.imported_at = unix_seconds_now();
  return entry;
}

void record_unregistered_imports(const fs::path& models_root) {
  for (const auto& installed : models::list_uncatalogued_in_root(models_root, std::nullopt)) {
    const std::string& id = installed.name;
    if (is_imported(id) || is_custom_model(id)) continue;
    // An import always leaves a manifest; a folder without one is not ours
    // to adopt (a link placed by hand, an older installation).
    if (!has_manifest(models_root, id)) continue;
    const auto located = locate_installed_weights(id);
    if (!located) continue;
    const records::ImportedModel entry = registration_of_installed(id, *located);
    if (!entry.category) continue;
    (void)upsert_imported_model(entry);
  }
}

}  // namespace ardvex::cli::import_cmd
