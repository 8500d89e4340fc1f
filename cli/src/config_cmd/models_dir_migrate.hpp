// `config set models-dir <dir> --migrate`: moves the models directory with
// everything the store keeps in it, then switches the pointer and deletes
// the old copies. With `--dry-run` it only prints the estimate. It refuses
// while a server runs (its files are in use) and, without `-y`, asks first
// at a terminal and refuses elsewhere.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string_view>

#include "ardvex/models/models_dir_migration.hpp"
#include "command_error.hpp"

namespace ardvex::cli::config_cmd {

struct MigrateOptions {
  std::string_view value;
  bool dry_run = false;
  bool json = false;
  bool yes = false;
  bool interactive = false;
  std::istream* answers = nullptr;
};

CommandResult<> run_models_dir_migrate(const MigrateOptions& options, std::ostream& out, std::ostream& err);

// "\r🚚 迁移中 {}% · {}/{} 模型 · {:.1}/{:.1} GB    " on `err`, flushed.
void print_migration_progress(const models::MigrationProgress& progress, std::ostream& err);
std::uint64_t migration_percent(const models::MigrationProgress& progress);

}  // namespace ardvex::cli::config_cmd
