// Verification of an installed curated model file by file: its view folder
// against the catalog's expected files (size and SHA-256, no file missing
// and none undeclared). Where the built-in catalog still holds a
// placeholder digest, the digest and size the model's manifest pinned at
// download time stand in for it. Models the catalog does not know are
// checked against their manifest. Reads only.
#pragma once

#include <cstddef>
#include <string_view>

#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

StoreResult<void> verify_installed_model(std::string_view model_id);
// A model of no catalog (an import): its view folder against the layers
// its manifest recorded, every file's size and SHA-256; the file count.
StoreResult<std::size_t> verify_manifest_model(std::string_view model_id);

}  // namespace ardvex::models
