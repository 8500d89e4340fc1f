// The move of one installed model from one store root to another, driven by
// its write-ahead record: prepared (files staged on the destination and
// checked against their digests), ingesting (blobs and views placed),
// target_durable (manifest written), committed, source_cleanup, then the
// record goes. A crash at any point leaves a record from which recovery
// reaches exactly one complete copy. The destination must not hold the
// model already, so a rollback can only ever remove what the move made.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct RelocationEnd {
  std::filesystem::path root;
  std::string code;  // "builtin" or the volume's registry code
};

// Called after each state is on disk, with the state's name (and "staged"
// once the staged copy is verified), so a caller can follow the move.
using RelocationStepHook = std::function<void(std::string_view step)>;

StoreResult<void> relocate_model(const std::filesystem::path& data_root, std::string_view model_id,
                                 const RelocationEnd& from, const RelocationEnd& to,
                                 const RelocationStepHook& on_step = {});

}  // namespace ardvex::models
