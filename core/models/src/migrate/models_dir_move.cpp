#include "ardvex/models/models_dir_move.hpp"

#include <fmt/format.h>

#include <utility>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/crash_point.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/records/record_io.hpp"
#include "ardvex/records/store_move_record.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

using records::StoreMoveRecord;
using records::StoreMoveStage;

constexpr std::string_view kOldStoreBusy = "存储正忙（可能正在整理或安装维护）·稍后重试";
constexpr std::string_view kRepointFailed =
    "模型目录已切换到新位置，但记录里的模型路径未能更新（旧副本保留；重新运行同一条迁移命令即可完成）";
constexpr std::string_view kAnotherMove = "另一次模型目录迁移尚未完成：{} → {}";

fs::path normal(const fs::path& p) {
  fs::path q = p.lexically_normal();
  if (q.has_relative_path() && q.filename().empty()) q = q.parent_path();
  return q;
}

StoreResult<std::optional<StoreMoveRecord>> load_record(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return fail(StoreErrc::Io, fmt::format("读迁移进度 {}: {}", path.string(), io_text(bytes.error())));
  }
  auto record = records::parse_record_text<StoreMoveRecord>(*bytes);
  if (!record)
    return fail(StoreErrc::Refused, fmt::format("迁移进度文件已损坏（确认两处模型目录后可删除它再重试）：{}: {}",
                                                path.string(), record.error().context));
  return std::optional(std::move(*record));
}

StoreResult<void> save_record(const fs::path& path, const StoreMoveRecord& record) {
  if (auto written = write_file_atomically(path, records::write_record_pretty(record)); !written)
    return fail(StoreErrc::Io, fmt::format("写迁移进度 {}: {}", path.string(), written.error().context));
  return {};
}

void drop_record(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Nothing may change the old store while it is copied or its copies go.
StoreResult<std::optional<StoreLockGuard>> lock_old_store(const fs::path& old_root) {
  std::error_code ec;
  if (!fs::exists(old_root, ec)) return std::nullopt;
  auto taken = acquire_store_global_lock_exclusive(old_root);
  if (!taken) return std::unexpected(lock_failure(kOldStoreBusy, taken.error()));
  return std::optional(std::move(*taken));
}

// Once the setting shows the new folder: repoint, delete the old copies, and
// only then forget the move.
StoreResult<ModelsRootMove> finish_switched(const fs::path& record_path, const StoreMoveRecord& record,
                                            const ModelsRootMoveHooks& hooks, MigrationOutcome outcome) {
  const fs::path old_root(record.old_root);
  const fs::path new_root(record.new_root);
  crash_point("move:switched");
  if (hooks.repoint) {
    if (auto repointed = hooks.repoint(old_root, new_root); !repointed)
      return std::unexpected(with_context(kRepointFailed, repointed.error()));
  }
  crash_point("move:repointed");
  ModelsRootMove move{old_root, new_root, std::move(outcome), std::nullopt};
  if (auto deleted = delete_old_copies(old_root, record.items); !deleted)
    move.cleanup_problem = deleted.error().context;
  crash_point("move:deleted");
  drop_record(record_path);
  return move;
}

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return normal(a) == normal(b);
}

StoreResult<ModelsRootMove> move_models_root(const fs::path& record_path, const fs::path& old_root,
                                             const fs::path& new_root,
                                             const std::optional<std::string>& models_dir,
                                             const ModelsRootMoveHooks& hooks) {
  auto lock = lock_old_store(old_root);
  if (!lock) return std::unexpected(lock.error());
  auto recorded = load_record(record_path);
  if (!recorded) return std::unexpected(recorded.error());

  StoreMoveRecord record{old_root.string(), new_root.string(), models_dir, {}, StoreMoveStage::Copying};
  MigrationControl control;
  bool written = false;
  if (*recorded) {
    if (!same_folder((*recorded)->old_root, old_root) || !same_folder((*recorded)->new_root, new_root))
      return fail(StoreErrc::Refused,
                  fmt::format(fmt::runtime(kAnotherMove), (*recorded)->old_root, (*recorded)->new_root));
    record.items = (*recorded)->items;
    record.stage = (*recorded)->stage;
    control.resumed = record.items;
    written = true;
  }
  // Every failure before the switch leaves the old folder as it was and the
  // new one without what this move put there.
  auto undo = [&](Error<StoreErrc> error) -> StoreResult<ModelsRootMove> {
    if (written) {
      remove_migrated_items(new_root, record.items);
      drop_record(record_path);
    }
    return std::unexpected(std::move(error));
  };

  MigrationOutcome outcome;
  if (record.stage == StoreMoveStage::Copied) {
    outcome.moved = record.items;
  } else {
    control.on_plan = [&](std::span<const std::string> items) -> StoreResult<void> {
      record.items.assign(items.begin(), items.end());
      if (auto saved = save_record(record_path, record); !saved) return saved;
      written = true;
      crash_point("move:recorded");
      return {};
    };
    auto migrated = migrate_models_dir(old_root, new_root, hooks.progress, control);
    if (!migrated) return undo(migrated.error());
    outcome = std::move(*migrated);
    record.stage = StoreMoveStage::Copied;
    if (auto saved = save_record(record_path, record); !saved) return undo(saved.error());
    crash_point("move:copied");
  }
  if (auto switched = hooks.switch_pointer(record.models_dir); !switched) return undo(switched.error());
  return finish_switched(record_path, record, hooks, std::move(outcome));
}

StoreResult<std::pair<UnfinishedMove, std::optional<ModelsRootMove>>> settle_unfinished_move(
    const fs::path& record_path, const fs::path& current_root, const std::optional<fs::path>& wanted_root,
    const ModelsRootMoveHooks& hooks) {
  using Settled = std::pair<UnfinishedMove, std::optional<ModelsRootMove>>;
  auto recorded = load_record(record_path);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return Settled{UnfinishedMove::None, std::nullopt};
  const StoreMoveRecord& record = **recorded;
  const fs::path old_root(record.old_root);
  const fs::path new_root(record.new_root);
  if (wanted_root && same_folder(current_root, old_root) && same_folder(*wanted_root, new_root))
    return Settled{UnfinishedMove::SameMove, std::nullopt};
  const bool new_in_use = same_folder(current_root, new_root);
  if (record.stage == StoreMoveStage::Copied && new_in_use) {
    auto lock = lock_old_store(old_root);
    if (!lock) return std::unexpected(lock.error());
    MigrationOutcome outcome;
    outcome.moved = record.items;
    auto finished = finish_switched(record_path, record, hooks, std::move(outcome));
    if (!finished) return std::unexpected(finished.error());
    return Settled{UnfinishedMove::Settled, std::move(*finished)};
  }
  if (!wanted_root) return Settled{UnfinishedMove::None, std::nullopt};
  // The setting was changed by hand to a half-filled folder: both stay.
  if (!new_in_use) remove_migrated_items(new_root, record.items);
  drop_record(record_path);
  return Settled{UnfinishedMove::Settled, std::nullopt};
}

std::optional<std::pair<fs::path, fs::path>> unfinished_move_roots(const fs::path& record_path) {
  auto recorded = load_record(record_path);
  if (!recorded || !*recorded) return std::nullopt;
  return std::pair{fs::path((*recorded)->old_root), fs::path((*recorded)->new_root)};
}

}  // namespace ardvex::models
