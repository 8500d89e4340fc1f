#include "ardvex/models/store_verify.hpp"

#include <fmt/format.h>

#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/download_verify.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/store_roots.hpp"

namespace ardvex::models {

StoreResult<void> verify_installed_model(std::string_view model_id) {
  const CatalogModel* entry = find_catalog_model(model_id);
  if (!entry || entry->expected_blobs.empty())
    return fail(StoreErrc::InvalidInput,
                fmt::format("{} 无 expectedBlobs（未编目或 catalog 缺 digest），无法逐文件校验", model_id));
  const auto root = find_model_store_path(entry->id);
  const auto view = view_dir_in_root(root, entry->id);
  if (!view) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", entry->id));

  std::vector<ExpectedBlob> blobs = entry->expected_blobs;
  std::optional<Manifest> manifest;
  if (const auto path = manifest_path_for(root, entry->id); path && entry_exists(*path)) {
    auto read = read_manifest_file(*path);
    if (!read)
      return fail(StoreErrc::Manifest, fmt::format("读 {} manifest: {}", entry->id, read.error().display()));
    manifest = std::move(*read);
  }
  for (ExpectedBlob& blob : blobs) {
    if (!is_placeholder_digest(blob.sha256) || !manifest) continue;
    for (const Layer& layer : manifest->layers) {
      if (layer.view_name != expected_blob_file_name(blob)) continue;
      blob.sha256 = layer.digest;
      blob.size = layer.size;
    }
  }
  return verify_dir_against_expected_blobs(*view, blobs, std::nullopt);
}

}  // namespace ardvex::models
