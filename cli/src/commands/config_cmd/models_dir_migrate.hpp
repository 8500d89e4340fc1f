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

CommandResult<> run_models_dir_migrate(const MigrateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ardvex::cli::config_cmd
