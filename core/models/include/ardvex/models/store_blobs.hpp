// Blobs and views of the content-addressed store. A blob is one model file
// under .blobs/sha256-<digest>; a view file is a second hard link to it named
// by the layer's viewName in the model's view directory, so no model data is
// copied inside a root (a copy only across devices). Neither a blob nor a
// view is ever left half-written under its final name: both are built under
// a temporary name and renamed. View files must never be written through.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"

namespace ardvex::models {

struct BlobError {
  enum class Kind { Io, DigestMismatch, Corrupt, ViewExists, BadId, BadViewName };
  Kind kind = Kind::Io;
  std::error_code io;
  std::string text;    // digest (DigestMismatch: expected), view name or model id
  std::string actual;  // DigestMismatch
  std::uint64_t expected_size = 0;
  std::uint64_t actual_size = 0;
  std::string display() const;
};

template <class T>
using BlobResult = std::expected<T, BlobError>;

struct PlacedBlob {
  std::string digest;
  bool existed = false;
  // A damaged blob was overwritten: other manifests may name it, so it is
  // not this placement's to undo.
  bool replaced = false;
};

struct FileDigest {
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
};
std::expected<FileDigest, std::error_code> sha256_file(const std::filesystem::path& path);

// Puts a staged file into the store under its digest (a hard link, or a
// copy across devices). An existing blob is kept only when its size and its
// content digest both match; one of the right size whose content differs is
// replaced by the staged file, one of another size fails as Corrupt.
BlobResult<PlacedBlob> place_blob(const std::filesystem::path& root, std::string_view digest,
                                  const std::filesystem::path& source_file, std::uint64_t size);

// <root>/<stem>/<viewName> as a hard link to the layer's blob; refuses to
// replace an existing entry.
BlobResult<void> create_view(const std::filesystem::path& root, std::string_view model_id,
                             const Layer& layer);

// Hard link, or a copy when the two paths lie on different devices.
std::error_code link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);
// A process-wide unique suffix "<pid>.<n>" for temporary names.
std::string unique_temp_suffix();

}  // namespace ardvex::models
