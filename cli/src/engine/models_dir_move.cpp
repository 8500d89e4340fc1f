#include "engine/models_dir_move.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "ardvex/common/config.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/models_root.hpp"
#include "engine/import_registry.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;

double gigabytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1e9;
}

// A command error as the store's error carries it: the message and every
// cause, in one line, so the move can still say why.
std::string whole_text(const CommandError& e) {
  std::string out = e.message();
  for (const std::string& cause : e.causes()) out.append("：").append(cause);
  return out;
}

models::StoreResult<void> store_result(const CommandResult<>& done) {
  if (!done) return ardvex::fail(models::StoreErrc::Io, whole_text(done.error()));
  return {};
}

}  // namespace

CommandResult<> save_models_dir_pointer(const std::optional<std::string>& stored) {
  auto saved = update_config([&](Config& config) { config.models_dir = stored; });
  if (!saved) return std::unexpected(CommandError(saved.error()));
  return {};
}

models::ModelsRootMoveHooks models_dir_move_hooks(std::ostream& err) {
  models::ModelsRootMoveHooks hooks;
  hooks.switch_pointer = [&err](const std::optional<std::string>& stored) {
    err << '\n';
    err.flush();
    return store_result(save_models_dir_pointer(stored));
  };
  hooks.repoint = [](const fs::path& old_root, const fs::path& new_root) -> models::StoreResult<void> {
    auto repointed = import_cmd::repoint_imported_models(old_root, new_root);
    if (!repointed) return ardvex::fail(models::StoreErrc::Io, whole_text(repointed.error()));
    return {};
  };
  hooks.progress = [&err](const models::MigrationProgress& p) { print_migration_progress(p, err); };
  return hooks;
}

std::uint64_t migration_percent(const models::MigrationProgress& p) {
  if (p.bytes_total > 0) {
    const auto done = std::min(p.bytes_done, p.bytes_total);
    if (done == p.bytes_total) return 100;
    // done < total here, so total / 100 is at least 1 whenever done * 100 would overflow.
    if (done <= UINT64_MAX / 100) return done * 100 / p.bytes_total;
    return done / (p.bytes_total / 100);
  }
  if (p.models_total > 0) return p.models_done * 100 / p.models_total;
  return 100;
}

void print_migration_progress(const models::MigrationProgress& p, std::ostream& err) {
  err << fmt::format("\r🚚 迁移中 {}% · {}/{} 模型 · {:.1f}/{:.1f} GB    ", migration_percent(p),
                     p.models_done, p.models_total, gigabytes(p.bytes_done), gigabytes(p.bytes_total));
  err.flush();
}

CommandResult<fs::path> models_dir_move_record_path() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return std::unexpected(CommandError(dir.error()));
  return *dir / kMoveRecordFile;
}

std::optional<std::string> finish_switched_models_dir_move() {
  auto record_path = models_dir_move_record_path();
  if (!record_path) return record_path.error().message();
  std::ostringstream unused;
  auto settled =
      models::settle_unfinished_move(*record_path, models::resolve_models_root(), std::nullopt, models_dir_move_hooks(unused));
  if (!settled) return settled.error().context;
  if (settled->second) return settled->second->cleanup_problem;
  return std::nullopt;
}

}  // namespace ardvex::cli
