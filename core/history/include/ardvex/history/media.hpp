// Files used by a recorded run: referenced where they lie, by their canonical
// absolute path, or copied into `artifacts/<blake3 hex>/<name>` under the
// store's root folder. A copy streams the file once in 64 KiB chunks, hashing
// and writing each chunk, into `artifacts/.staging-<pid>-<n>`, and is renamed
// into place when complete; a failed copy removes its staging file. Equal
// content under one name is stored once: the later copy finds the file there
// and leaves it untouched. No lock is taken and the database is not touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ardvex/history/records.hpp"

namespace ardvex::history {

struct StagedArtifact {
  // "artifacts/<hash>/<name>" (forward slashes, relative to the root) for a
  // copy, the canonical absolute path for a reference.
  std::string uri;
  uint64_t bytes = 0;  // the source's size before any copying
};

// Copies when `copy_input` is set and the file is at most `max_copy_bytes`
// long, else references. Only non-empty regular files are accepted.
HistoryResult<StagedArtifact> stage_history_artifact(const std::filesystem::path& root_dir,
                                                     const std::filesystem::path& source,
                                                     uint64_t max_copy_bytes, bool copy_input);

}  // namespace ardvex::history
