// Commits a model whose files are complete in a staging folder into one store
// root: blobs by hard link, view files, and the manifest last, under the
// model lock, shared `store-global` and the blob locks. A pending marker
// keeps the new blobs from collection until the manifest names them. A
// failure while placing rolls back what this ingest added and restores the
// previous views; a crash leaves no manifest naming an incomplete file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

// Re-checks the target disk's identity; the error is the message to report.
using IngestRecheck = std::function<std::expected<void, std::string>()>;

struct IngestOptions {
  std::optional<std::string> revision;  // recorded in the manifest
  // The caller already holds the model lock (a download holds it from its
  // space booking on); the ingest then does not take it again.
  const StoreLockGuard* held_model_lock = nullptr;
};

// Returns the model's view directory.
StoreResult<std::filesystem::path> ingest_model_into_store(const std::filesystem::path& root,
                                                           std::string_view model_id,
                                                           const std::filesystem::path& staging_dir,
                                                           std::span<const ExpectedBlob> expected_blobs,
                                                           const IngestRecheck& recheck,
                                                           const IngestOptions& options = {});

}  // namespace ardvex::models
