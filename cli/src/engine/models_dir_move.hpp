// The move of the models folder to another place, as far as commands other
// than `config set models-dir --migrate` need it: the move's record in the
// active profile, the hooks that switch the pointer and repoint imported
// models, the progress line, and finishing a move that was interrupted after
// its new folder came into use (at `serve` start).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ardvex/models/models_dir_migration.hpp"
#include "ardvex/models/models_dir_move.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

// The progress of a move, in the active profile's folder.
inline constexpr std::string_view kMoveRecordFile = "models-dir-move.json";
CommandResult<std::filesystem::path> models_dir_move_record_path();

// `models_dir` saved in `config.toml` (none: back to the default).
CommandResult<> save_models_dir_pointer(const std::optional<std::string>& stored);

// Saves the new pointer in `config.toml`, repoints imported models and
// prints progress on `err`.
models::ModelsRootMoveHooks models_dir_move_hooks(std::ostream& err);

// A move whose copy was complete and whose new folder is in use loses its
// old copies (at `serve` start); what went wrong, if anything.
std::optional<std::string> finish_switched_models_dir_move();

// "\r🚚 迁移中 {}% · {}/{} 模型 · {:.1}/{:.1} GB    " on `err`, flushed.
void print_migration_progress(const models::MigrationProgress& progress, std::ostream& err);
std::uint64_t migration_percent(const models::MigrationProgress& progress);

}  // namespace ardvex::cli
