#include "ardvex/models/store_verify.hpp"

#include <fmt/format.h>

#include "ardvex/models/download_verify.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_roots.hpp"

namespace ardvex::models {

StoreResult<std::size_t> verify_manifest_model(std::string_view model_id) {
  const auto root = find_model_store_path(model_id);
  const auto manifest_path = manifest_path_for(root, model_id);
  const auto view = view_dir_in_root(root, model_id);
  if (!manifest_path || !view) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", model_id));
  auto manifest = read_manifest_file(*manifest_path);
  if (!manifest)
    return fail(StoreErrc::Manifest, fmt::format("读 {} manifest: {}", model_id, manifest.error().display()));
  const std::vector<ExpectedBlob> blobs = expected_blobs_from_manifest(*manifest);
  if (auto verified = verify_dir_against_expected_blobs(*view, blobs, std::nullopt); !verified)
    return std::unexpected(std::move(verified.error()));
  return blobs.size();
}

StoreResult<void> verify_installed_model(std::string_view model_id) {
  const CatalogModel* entry = find_catalog_model(model_id);
  if (!entry || entry->expected_blobs.empty())
    return fail(StoreErrc::InvalidInput,
                fmt::format("{} 无 expectedBlobs（未编目或 catalog 缺 digest），无法逐文件校验", model_id));
  const auto root = find_model_store_path(entry->id);
  const auto view = view_dir_in_root(root, entry->id);
  if (!view) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", entry->id));

  auto blobs = installed_expected_blobs(root, *entry);
  if (!blobs)
    return fail(StoreErrc::Manifest, fmt::format("读 {} manifest: {}", entry->id, blobs.error().display()));
  return verify_dir_against_expected_blobs(*view, *blobs, std::nullopt);
}

}  // namespace ardvex::models
