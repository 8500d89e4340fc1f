// The manifest of a stored model: its id and one layer per file (media type,
// lower-case digest, view name, size, necessity, enabled features). Only
// schema 1 exists. Every manifest is validated before it is written and after
// it is read: at least one layer, digests of 64 lower-case hex digits, view
// names that are plain base names and unique ignoring ASCII case (they become
// files of one flat view folder). Files are replaced whole, never edited.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ardvex/models/expected_blob.hpp"

namespace ardvex::models {

inline constexpr std::uint32_t kManifestSchema = 1;
inline constexpr std::string_view kWeightsMediaTypeName = "application/vnd.ardvex.weights";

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

struct ManifestError {
  enum class Kind : std::uint8_t { Io, Json, Schema, Invalid };
  Kind kind = Kind::Io;
  std::string message;  // Io, Json: the cause's text; Invalid: the validation message
  std::error_code io;   // Io
  std::uint32_t got = 0;
  std::uint32_t want = 0;

  static ManifestError io_error(std::error_code ec, std::string text);
  static ManifestError json(std::string text) { return {Kind::Json, std::move(text), {}, 0, 0}; }
  static ManifestError schema(std::uint32_t got, std::uint32_t want) {
    return {Kind::Schema, {}, {}, got, want};
  }
  static ManifestError invalid(std::string text) { return {Kind::Invalid, std::move(text), {}, 0, 0}; }

  std::string display() const;
  std::string debug() const;
};

template <class T>
using ManifestResult = std::expected<T, ManifestError>;

// One layer per expected file, in order; digests lower-cased; then validated.
ManifestResult<Manifest> manifest_from_expected_blobs(std::string_view id,
                                                      std::span<const ExpectedBlob> blobs);
// One expected file per layer, named by its view name: what a model that
// no catalog describes (an import) is checked against.
std::vector<ExpectedBlob> expected_blobs_from_manifest(const Manifest& manifest);
// The first failing rule's message, or nothing.
std::optional<std::string> validate_manifest(const Manifest& manifest);
// Pretty JSON, two-space indent, no newline after the last brace.
std::string manifest_to_json(const Manifest& manifest);
ManifestResult<void> write_manifest_file(const Manifest& manifest, const std::filesystem::path& path);
// Schema probe, then the whole record, then validation.
ManifestResult<Manifest> parse_manifest_bytes(std::string_view bytes);
// Files beyond the record size limit are refused as I/O errors.
ManifestResult<Manifest> read_manifest_file(const std::filesystem::path& path);
// The view name of the first layer whose media type is exactly the weights type.
std::optional<std::string> weights_layer_view_name(const Manifest& manifest);
// The sorted distinct digests of the model's manifest on the root; nothing when
// the id has no manifest path or there is no manifest.
std::expected<std::optional<std::vector<std::string>>, std::string> manifest_digest_set(
    const std::filesystem::path& root, std::string_view model_id);

}  // namespace ardvex::models
