// Stand-ins for the model registry's manifest, models-root and catalog-lookup
// services, used by the store until the registry module provides them; each
// declaration here is replaced by the registry's own when it lands, never kept
// beside it. Manifests are validated on every read and write: schema 1, at
// least one layer, 64-hex digests, bare view names unique ignoring case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/expected_blob.hpp"

namespace ardvex::models {

inline constexpr std::string_view kWeightsMediaTypeName = "application/vnd.ardvex.weights";
inline constexpr std::uint32_t kManifestSchema = 1;

struct Layer {
  std::string media_type;
  std::string digest;
  std::string view_name;
  std::uint64_t size = 0;
  std::optional<Necessity> necessity;
  std::vector<std::string> enables;
  bool operator==(const Layer&) const = default;
};

struct Manifest {
  std::uint32_t schema = kManifestSchema;
  std::string id;
  std::optional<std::string> revision;
  std::vector<Layer> layers;
  bool operator==(const Manifest&) const = default;
};

enum class ManifestErrc { Io, Json, Schema, Invalid };
template <class T>
using ManifestResult = Result<T, ManifestErrc>;

ManifestResult<Manifest> assemble_manifest(std::string_view model_id, std::span<const ExpectedBlob> blobs);
ManifestResult<void> validate_manifest(const Manifest& manifest);
ManifestResult<Manifest> parse_manifest(std::string_view bytes);
ManifestResult<Manifest> read_manifest_file(const std::filesystem::path& path);
std::string manifest_to_json(const Manifest& manifest);
// Validates, then writes through the store's atomic write.
ManifestResult<void> write_manifest(const Manifest& manifest, const std::filesystem::path& path);
std::optional<std::string> weights_layer_view_name(const Manifest& manifest);

// ARDVEX_MODELS_DIR when absolute, else the configured models_dir when
// absolute, else <data root>/models.
std::filesystem::path resolve_models_root();

// The curated list, loaded once per process.
std::span<const CatalogModel> builtin_catalog_models();
std::optional<CatalogModel> find_catalog_model(std::string_view text);
// A vision chat model: a projector that is required (or of unstated
// necessity), or an OCR/speech category, or the entry's multimodal flag.
bool catalog_entry_accepts_images(const CatalogModel& entry);
bool catalog_model_accepts_images(std::string_view model_id);

}  // namespace ardvex::models
