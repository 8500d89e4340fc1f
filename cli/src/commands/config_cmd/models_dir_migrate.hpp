// `config set models-dir <dir> --migrate`: moves the models directory with
// everything the store keeps in it, then switches the pointer and deletes
// the old copies. With `--dry-run` it only prints the estimate. It refuses
// while a server runs (its files are in use) and, without `-y`, asks first
// at a terminal and refuses elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <ostream>
#include <string_view>

#include "ardvex/models/models_dir_migration.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::config_cmd {

struct MigrateOptions {
  std::string_view value;
  bool dry_run = false;
  bool json = false;
  bool yes = false;
  bool interactive = false;
  std::istream* answers = nullptr;
};

// The progress of a move, in the active profile's folder.
inline constexpr std::string_view kMoveRecordFile = "models-dir-move.json";
CommandResult<std::filesystem::path> models_dir_move_record_path();

CommandResult<> run_models_dir_migrate(const MigrateOptions& options, std::ostream& out, std::ostream& err);

// A move whose copy was complete and whose new folder is in use loses its
// old copies (at `serve` start); what went wrong, if anything.
std::optional<std::string> finish_switched_models_dir_move();

// "\r🚚 迁移中 {}% · {}/{} 模型 · {:.1}/{:.1} GB    " on `err`, flushed.
void print_migration_progress(const models::MigrationProgress& progress, std::ostream& err);
std::uint64_t migration_percent(const models::MigrationProgress& progress);

}  // namespace ardvex::cli::config_cmd
