// Expected files whose catalog digest and size are still placeholders are
// pinned to what the hub itself publishes: the repository's listing at one
// commit gives each file's LFS sha256 and size, and the download then
// fetches that commit, so such files are verified end to end like files
// with real catalog digests. A file the listing does not have, or has
// without a content digest, is refused: it could not be verified.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/parts_group.hpp"
#include "ardvex/models/records.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct PinnedGroup {
  std::vector<ExpectedBlob> blobs;  // the group's blobs, placeholders replaced
  DownloadSource source;            // whose listing gave the digests
  std::string revision;             // its commit (ModelScope: the files' revisions)
};

bool group_has_placeholder_digest(std::span<const ExpectedBlob> blobs);

// The first of `sources` (already in the order to try) whose listing
// answers; every listing's error is named when none does.
StoreResult<PinnedGroup> pin_group_to_hub(std::string_view id, std::size_t index,
                                          std::span<const DownloadSource> sources,
                                          std::span<const ExpectedBlob> blobs);

}  // namespace ardvex::models
