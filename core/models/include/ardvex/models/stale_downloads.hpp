// Reclaim of download leftovers (staging folder, per-group source notes,
// pending-digest marker) of models that are completely installed in the
// same root. A staging folder of a model that is not installed there, or
// that another process is downloading right now (its download lock is
// held), is kept: it may still serve a resume. Blob temps and pending
// markers that crashed work left behind go too (store_leftovers.hpp), and
// removals a crash cut short are finished (store_remove.hpp), and staging
// folders of ended imports are removed (import_install.hpp). Never
// fails; problems are skipped or logged.
#pragma once

#include <filesystem>

namespace ardvex::models {

void reclaim_stale_downloads(const std::filesystem::path& root);

}  // namespace ardvex::models
