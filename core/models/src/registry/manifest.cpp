#include "ardvex/models/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/quoted.hpp"
#include "ardvex/models/store_files.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/records/record_io.hpp"
#include "json_records.hpp"

namespace ardvex::models {

struct SchemaProbe {
  std::uint32_t schema = 0;
};

}  // namespace ardvex::models

namespace ardvex::records {

template <>
struct RecordTraits<models::SchemaProbe> {
  static constexpr std::string_view expecting = "struct SchemaProbe";
  static constexpr auto members = std::tuple{member("schema", &models::SchemaProbe::schema)};
};

template <>
struct RecordTraits<models::Layer> {
  using R = models::Layer;
  static constexpr std::string_view expecting = "struct Layer";
  static constexpr auto members = std::tuple{
      member("mediaType", &R::media_type),
      member("digest", &R::digest),
      member("viewName", &R::view_name),
      member("size", &R::size),
      member("necessity", &R::necessity, kDefaulted | kOmitIfAbsent),
      member("enables", &R::enables, kDefaulted),
  };
};

// A layer leaves out an empty feature list when written.
template <>
struct Codec<models::Layer> {
  using R = models::Layer;
  static bool read(JsonReader& r, R& out) { return RecordCodec<R>::read(r, out); }
  static void write(JsonWriter& w, const R& v) {
    w.begin_object();
    w.key("mediaType");
    w.string(v.media_type);
    w.key("digest");
    w.string(v.digest);
    w.key("viewName");
    w.string(v.view_name);
    w.key("size");
    w.u64(v.size);
    if (v.necessity) {
      w.key("necessity");
      Codec<models::Necessity>::write(w, *v.necessity);
    }
    if (!v.enables.empty()) {
      w.key("enables");
      Codec<std::vector<std::string>>::write(w, v.enables);
    }
    w.end_object();
  }
};

template <>
struct RecordTraits<models::Manifest> {
  using R = models::Manifest;
  static constexpr std::string_view expecting = "struct Manifest";
  static constexpr auto members = std::tuple{
      member("schema", &R::schema),
      member("id", &R::id),
      member("revision", &R::revision, kDefaulted | kOmitIfAbsent),
      member("layers", &R::layers),
  };
};

}  // namespace ardvex::records

namespace ardvex::models {

ManifestError ManifestError::io_error(std::error_code ec, std::string text) {
  return {Kind::Io, std::move(text), ec, 0, 0};
}

std::string ManifestError::display() const {
  switch (kind) {
    case Kind::Io:
      return "manifest I/O: " + message;
    case Kind::Json:
      return "manifest JSON: " + message;
    case Kind::Schema:
      return fmt::format("manifest schema={} 不支持（期望 {}）——引擎升级后须迁移", got, want);
    case Kind::Invalid:
      return "manifest 非法: " + message;
  }
  return {};
}

std::string ManifestError::debug() const {
  switch (kind) {
    case Kind::Io:
      return "Io(" + quoted(message, QuoteStyle::Debug) + ")";
    case Kind::Json:
      return "Json(" + quoted(message, QuoteStyle::Debug) + ")";
    case Kind::Schema:
      return fmt::format("Schema {{ got: {}, want: {} }}", got, want);
    case Kind::Invalid:
      return "Invalid(" + quoted(message, QuoteStyle::Debug) + ")";
  }
  return {};
}

std::vector<ExpectedBlob> expected_blobs_from_manifest(const Manifest& manifest) {
  std::vector<ExpectedBlob> blobs;
  for (const Layer& layer : manifest.layers) {
    ExpectedBlob blob;
    blob.path = layer.view_name;
    blob.sha256 = layer.digest;
    blob.size = layer.size;
    blob.necessity = layer.necessity;
    blobs.push_back(std::move(blob));
  }
  return blobs;
}

std::optional<std::string> validate_manifest(const Manifest& manifest) {
  if (manifest.layers.empty()) return std::string("layers 为空（云 blobless 不在范围）");
  std::unordered_set<std::string> seen;
  for (const Layer& layer : manifest.layers) {
    if (!is_sha256_hex_digest(layer.digest)) return "digest 非法: " + layer.digest;
    if (!is_safe_view_name(layer.view_name)) return "viewName 非法（须为纯 basename）: " + layer.view_name;
    if (!seen.insert(ascii_lower(layer.view_name)).second)
      return "viewName 同 manifest 内重复（平铺视图冲突·大小写不敏感）: " + layer.view_name;
  }
  return std::nullopt;
}

ManifestResult<Manifest> manifest_from_expected_blobs(std::string_view id,
                                                      std::span<const ExpectedBlob> blobs) {
  Manifest manifest;
  manifest.id = std::string(id);
  for (const ExpectedBlob& blob : blobs) {
    manifest.layers.push_back(Layer{std::string(expected_blob_media_type(blob)), ascii_lower(blob.sha256),
                                    std::string(expected_blob_file_name(blob)), blob.size, blob.necessity,
                                    blob.enables});
  }
  if (auto problem = validate_manifest(manifest)) return std::unexpected(ManifestError::invalid(*problem));
  return manifest;
}

std::string manifest_to_json(const Manifest& manifest) {
  Manifest written = manifest;
  written.schema = kManifestSchema;
  return records::write_record_pretty(written);
}

ManifestResult<void> write_manifest_file(const Manifest& manifest, const std::filesystem::path& path) {
  if (auto problem = validate_manifest(manifest)) return std::unexpected(ManifestError::invalid(*problem));
  auto written = atomic_write_file(path, manifest_to_json(manifest));
  if (!written) return std::unexpected(ManifestError::io_error({}, written.error().context));
  return {};
}

ManifestResult<Manifest> parse_manifest_bytes(std::string_view bytes) {
  const auto probe = records::parse_record_text<SchemaProbe>(bytes);
  if (!probe) return std::unexpected(ManifestError::json(probe.error().context));
  if (probe->schema != kManifestSchema)
    return std::unexpected(ManifestError::schema(probe->schema, kManifestSchema));
  auto manifest = records::parse_record_text<Manifest>(bytes);
  if (!manifest) return std::unexpected(ManifestError::json(manifest.error().context));
  if (auto problem = validate_manifest(*manifest)) return std::unexpected(ManifestError::invalid(*problem));
  return std::move(*manifest);
}

ManifestResult<Manifest> read_manifest_file(const std::filesystem::path& path) {
  auto bytes = read_record_file(path);
  if (!bytes) return std::unexpected(ManifestError::io_error(bytes.error().code, bytes.error().text));
  return parse_manifest_bytes(*bytes);
}

std::optional<std::string> weights_layer_view_name(const Manifest& manifest) {
  for (const Layer& layer : manifest.layers) {
    if (layer.media_type == kWeightsMediaTypeName) return layer.view_name;
  }
  return std::nullopt;
}

std::expected<std::optional<std::vector<std::string>>, std::string> manifest_digest_set(
    const std::filesystem::path& root, std::string_view model_id) {
  const auto path = manifest_path_for(root, model_id);
  if (!path) return std::nullopt;
  std::error_code ec;
  const bool exists = std::filesystem::exists(*path, ec);
  if (ec) return std::unexpected(fmt::format("探测 {} 失败: {}", path->string(), ec.message()));
  if (!exists) return std::nullopt;
  auto manifest = read_manifest_file(*path);
  if (!manifest)
    return std::unexpected(
        fmt::format("读 {} manifest 核指纹失败: {}", model_id, manifest.error().display()));
  std::vector<std::string> digests;
  for (const Layer& layer : manifest->layers) digests.push_back(layer.digest);
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  return digests;
}

}  // namespace ardvex::models
