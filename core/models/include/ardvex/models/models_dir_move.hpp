// The whole models-folder move, resumable: copy and verify every item into
// the new folder, switch the setting, let the caller point its registries at
// the new folder, then delete the old copies. A record file tells every
// step: written before the first copy (stage "copying", with the items), set
// to "copied" once all items are in place, removed after the old copies are
// gone. A run killed anywhere is settled by the next one: a copy is resumed
// (or undone when the user now wants another folder), a finished copy is
// switched to, and the old copies go once the new folder is in use. Old
// copies are only ever deleted after the setting shows the new folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ardvex/models/models_dir_migration.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct ModelsRootMoveHooks {
  // Saves the models-folder setting (none: the default folder).
  std::function<StoreResult<void>(const std::optional<std::string>& models_dir)> switch_pointer;
  // Rewrites what records paths inside the old folder; runs after the switch
  // and before the old copies go, again on every rerun until it succeeds.
  std::function<StoreResult<void>(const std::filesystem::path& old_root, const std::filesystem::path& new_root)>
      repoint;
  MigrationProgressFn progress;
};

struct ModelsRootMove {
  std::filesystem::path old_root;
  std::filesystem::path new_root;
  MigrationOutcome outcome;
  std::optional<std::string> cleanup_problem;  // old copies left behind, for a warning
};

// The move from `old_root` to `new_root` under the old store's exclusive
// lock; an interrupted run of the same move recorded in `record_path` is
// resumed. When the switch fails the new copies are removed again.
StoreResult<ModelsRootMove> move_models_root(const std::filesystem::path& record_path,
                                             const std::filesystem::path& old_root,
                                             const std::filesystem::path& new_root,
                                             const std::optional<std::string>& models_dir,
                                             const ModelsRootMoveHooks& hooks);

enum class UnfinishedMove {
  None,
  SameMove,  // the recorded move is the one from `current_root` to `wanted_root`: resume it
  Settled,   // it was finished (the new folder was in use) or undone
};

// Settles a recorded move that is not the wanted one: finished when its new
// folder is the one in use (`current_root`), undone (the new folder emptied
// of what it put there) otherwise. `wanted_root` none: only finish, never
// undo, as background callers do. The finished move, when there was one.
StoreResult<std::pair<UnfinishedMove, std::optional<ModelsRootMove>>> settle_unfinished_move(
    const std::filesystem::path& record_path, const std::filesystem::path& current_root,
    const std::optional<std::filesystem::path>& wanted_root, const ModelsRootMoveHooks& hooks);

// The recorded move's folders, when a move is unfinished.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> unfinished_move_roots(
    const std::filesystem::path& record_path);

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ardvex::models
