// Moving the whole models directory to another folder or disk (the copy;
// models_dir_move.hpp runs the whole move). Everything
// the store keeps there moves: the content-addressed folders (.blobs,
// .manifests and the other dot-folders, blobs first so views can be linked
// to them again instead of copied twice) and every model folder. Each item
// is copied into <new>/.ardvex-migrating/, checked file by file against its
// source and only then renamed into place; any failure removes what was put
// into the new place and leaves the old one untouched. The old copies are
// deleted only after the configuration points at the new place, and never
// through a link that leads outside the old folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct MigrationProgress {
  std::string model;
  std::uint64_t models_done = 0;
  std::uint64_t models_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};
using MigrationProgressFn = std::function<void(const MigrationProgress&)>;

struct MigrationOutcome {
  std::vector<std::string> moved;  // store folders and model folders, in the order moved
  std::uint64_t bytes = 0;
};

struct DirEstimate {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

StoreResult<DirEstimate> estimate_models_dir(const std::filesystem::path& root);
// Refuses a new folder that is the old one (links and case resolved) or
// lies inside it, or the other way round; the new folder need not exist.
StoreResult<void> check_migration_paths(const std::filesystem::path& old_root,
                                        const std::filesystem::path& new_root);
std::uint64_t add_five_percent_headroom(std::uint64_t n);
std::optional<std::uint64_t> free_bytes_at_nearest_existing_ancestor(const std::filesystem::path& path);
std::expected<std::uint64_t, std::error_code> sum_dir_file_sizes(const std::filesystem::path& dir);

// How a move drives the copy. `resumed`: items that an interrupted run of
// the same move already put into the new folder; one still equal to its
// source is kept, another is copied again. `on_plan` sees the list of items
// once every check has passed and before the first copy; its failure stops
// the migration with nothing copied.
struct MigrationControl {
  std::vector<std::string> resumed;
  std::function<StoreResult<void>(std::span<const std::string> items)> on_plan;
};

// Copies and verifies; the old copies stay.
StoreResult<MigrationOutcome> migrate_models_dir(const std::filesystem::path& old_root,
                                                 const std::filesystem::path& new_root,
                                                 const MigrationProgressFn& progress = {},
                                                 const MigrationControl& control = {});
// Removes what a migration put into `new_root` under these item names, and
// its staging folder; a name that is not a real folder or file there is left.
void remove_migrated_items(const std::filesystem::path& new_root, std::span<const std::string> items);
StoreResult<void> delete_old_copies(const std::filesystem::path& old_root,
                                    std::span<const std::string> names);
StoreResult<void> remove_dir_child_safely(const std::filesystem::path& parent, std::string_view name);

}  // namespace ardvex::models
