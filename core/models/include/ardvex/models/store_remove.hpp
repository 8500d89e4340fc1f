// Removal of an installed model from the one root that holds it, and the
// reclaim of the blobs nobody else references. The removal marker
// ".manifests/.removing.<stem>" lists the model's blobs and is deleted last:
// while it exists the model counts as not installed anywhere, and the next
// store writer (a download, an import, `rm`, a repair, `serve` at start)
// finishes the removal. A blob is deleted only under
// its own lock and after a fresh scan of every manifest and pending marker
// of the root; a manifest that cannot be read stops the reclaim so nothing
// is deleted on an incomplete picture. Older plain folders are deleted only
// when they resolve inside the root, and under the model lock so a running
// install of that model is never cut short.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct BlobReclaimError {
  enum class Kind { Io, Lock, BadManifest };
  Kind kind = Kind::Io;
  std::error_code io;
  StoreLockError lock;
  std::string path;    // BadManifest
  std::string source;  // BadManifest
  std::string display() const;
};

enum class RootRemoval { Handled, NotHandled };

StoreResult<void> remove_installed_model(std::string_view name);
// The same for a chosen root (a volume root is checked by the caller).
StoreResult<void> remove_model_in_root(const std::filesystem::path& store_path, std::string_view name);
StoreResult<RootRemoval> remove_model_from_root(const std::filesystem::path& store_path,
                                                std::string_view name);
StoreResult<void> remove_manifested_model(const std::filesystem::path& store_path, std::string_view name);
StoreResult<void> remove_model_under_locks(const std::filesystem::path& store_path, std::string_view name);
// The steps after the removal marker was written: manifest, view folder,
// the blobs nothing else references, and last the marker itself.
StoreResult<void> finish_marked_removal(const std::filesystem::path& store_path, std::string_view name,
                                        std::span<const std::string> digests);
// Finishes every removal a crash cut short in the root (its marker is still
// there), taking each lock with one try; the ids finished.
std::vector<std::string> finish_interrupted_removals(const std::filesystem::path& store_path);

std::expected<std::size_t, BlobReclaimError> reclaim_exclusive_blobs(const std::filesystem::path& store_path,
                                                                     std::span<const std::string> digests);
std::expected<std::set<std::string>, BlobReclaimError> referenced_digests(
    const std::filesystem::path& store_path);
// The same, leaving out the pending markers of the ids `skip_marker` names.
std::expected<std::set<std::string>, BlobReclaimError> referenced_digests(
    const std::filesystem::path& store_path, const std::function<bool(std::string_view id)>& skip_marker);
std::error_code delete_blob_file(const std::filesystem::path& store_path, std::string_view digest);

}  // namespace ardvex::models
