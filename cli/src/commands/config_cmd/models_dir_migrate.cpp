#include "commands/config_cmd/models_dir_migrate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/models_dir_migration.hpp"
#include "ardvex/models/models_dir_move.hpp"
#include "ardvex/models/models_root.hpp"
#include "commands/config_cmd/config_keys.hpp"
#include "engine/models_dir_move.hpp"
#include "serve/control.hpp"

namespace ardvex::cli::config_cmd {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEnvBlocksMigration =
    "环境变量 ARDVEX_MODELS_DIR={} 已生效、优先级高于 config——迁移不会改变实际位置；请先 unset "
    "该环境变量再迁移。";
constexpr std::string_view kEstimateText = "将迁移 {} 个模型（约 {:.1f} GB）从 {} 到 {}";
constexpr std::string_view kServeRunning =
    "引擎正在运行（端口 {}）；迁移前须先停引擎（`ardvex serve "
    "stop`），模型文件被占用无法移动。若停不下，请重启电脑后再迁移。";
constexpr std::string_view kCreateFailed = "创建新位置失败（检查路径/权限/盘符是否存在）: {}";
constexpr std::string_view kNothingToMove = "无可迁移的模型，仅切换存储位置到: {}（重启引擎生效）";
constexpr std::string_view kConfirm =
    "将迁移 {} 个模型（约 {:.1f} GB）\n  从 {}\n  到 {}\n完成后会删除旧副本以释放空间。继续？[y/N] ";
constexpr std::string_view kCancelled = "已取消，未做任何改动。";
constexpr std::string_view kNeedsYes =
    "将迁移 {} 个模型（约 {:.1f} GB）并在完成后删除旧副本；非交互环境请加 `-y`/`--yes` 明确同意。";
constexpr std::string_view kMoved = "✓ 已迁移 {} 个模型到 {}（重启引擎生效）";

double gigabytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1e9;
}

std::string estimate_json(const models::DirEstimate& estimate, std::optional<std::uint64_t> avail,
                          bool to_default, const fs::path& old_root, const fs::path& new_root) {
  nlohmann::json doc = nlohmann::json::object();
  doc["models"] = estimate.count;
  doc["bytes"] = estimate.bytes;
  doc["needed"] = models::add_five_percent_headroom(estimate.bytes);
  doc["avail"] = avail ? nlohmann::json(*avail) : nlohmann::json(nullptr);
  doc["to_default"] = to_default;
  doc["old"] = old_root.string();
  doc["new"] = new_root.string();
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandResult<models::DirEstimate> estimate_move(const fs::path& old_root, const fs::path& new_root) {
  if (models::same_folder(old_root, new_root)) return models::DirEstimate{};
  auto scanned = models::estimate_models_dir(old_root);
  if (!scanned) return std::unexpected(CommandError(scanned.error()));
  return *scanned;
}

void report_move(const models::ModelsRootMove& move, std::ostream& out, std::ostream& err) {
  if (move.cleanup_problem) err << "⚠ " << *move.cleanup_problem << '\n';
  const auto model_count =
      std::ranges::count_if(move.outcome.moved, [](const std::string& n) { return n[0] != '.'; });
  out << fmt::format(fmt::runtime(kMoved), model_count, move.new_root.string()) << '\n';
  out.flush();
  err.flush();
}

}  // namespace

CommandResult<> run_models_dir_migrate(const MigrateOptions& options, std::ostream& out, std::ostream& err) {
  auto value = check_models_dir_value(options.value);
  if (!value) return std::unexpected(std::move(value.error()));
  const bool to_default = !value->has_value();
  const fs::path new_root = to_default ? models::default_models_root() : fs::path(**value);
  if (auto env = platform::env_nonempty(models::kModelsDirEnv);
      env && models::is_absolute_path_text(*env, models::PathFlavor::Posix))
    return std::unexpected(CommandError(fmt::format(fmt::runtime(kEnvBlocksMigration), *env)));

  if (options.dry_run) {
    const fs::path old_root = models::resolve_models_root();
    auto estimate = estimate_move(old_root, new_root);
    if (!estimate) return std::unexpected(estimate.error());
    if (options.json) {
      out << estimate_json(*estimate, models::free_bytes_at_nearest_existing_ancestor(new_root), to_default,
                           old_root, new_root)
          << '\n';
    } else {
      out << fmt::format(fmt::runtime(kEstimateText), estimate->count, gigabytes(estimate->bytes),
                         old_root.string(), new_root.string())
          << '\n';
    }
    out.flush();
    return {};
  }
  if (const auto [running, port] = serve::locate_running_serve(); running)
    return std::unexpected(CommandError(fmt::format(fmt::runtime(kServeRunning), port)));

  auto record_path = models_dir_move_record_path();
  if (!record_path) return std::unexpected(record_path.error());
  const models::ModelsRootMoveHooks hooks = models_dir_move_hooks(err);
  // A move a crash cut short is finished or undone before anything else.
  auto settled = models::settle_unfinished_move(*record_path, models::resolve_models_root(), new_root, hooks);
  if (!settled) return std::unexpected(CommandError(settled.error()));
  const bool resuming = settled->first == models::UnfinishedMove::SameMove;
  const fs::path old_root = models::resolve_models_root();
  if (settled->second && models::same_folder(old_root, new_root)) {
    report_move(*settled->second, out, err);
    return {};
  }
  auto estimated = estimate_move(old_root, new_root);
  if (!estimated) return std::unexpected(estimated.error());
  const models::DirEstimate estimate = *estimated;

  // A refused target must not be left behind as an empty folder.
  if (estimate.count > 0) {
    if (auto apart = models::check_migration_paths(old_root, new_root); !apart)
      return std::unexpected(CommandError(apart.error()));
  }
  std::error_code ec;
  fs::create_directories(new_root, ec);
  if (ec)
    return std::unexpected(
        CommandError(ec.message()).wrap(fmt::format(fmt::runtime(kCreateFailed), new_root.string())));
  std::vector<OutputLine> lines;
  if (auto written = run_write_test(new_root, lines); !written) return written;
  for (const auto& line : lines) (line.to_stderr ? err : out) << line.text << '\n';

  if (estimate.count == 0 && !resuming) {
    if (auto saved = save_models_dir_pointer(*value); !saved) return saved;
    out << fmt::format(fmt::runtime(kNothingToMove), new_root.string()) << '\n';
    out.flush();
    return {};
  }
  if (!options.yes) {
    if (!options.interactive || !options.answers)
      return std::unexpected(
          CommandError(fmt::format(fmt::runtime(kNeedsYes), estimate.count, gigabytes(estimate.bytes))));
    err << fmt::format(fmt::runtime(kConfirm), estimate.count, gigabytes(estimate.bytes), old_root.string(),
                       new_root.string());
    err.flush();
    std::string answer;
    std::getline(*options.answers, answer);
    const std::string trimmed(trim_unicode_ws(answer));
    if (trimmed != "y" && trimmed != "Y" && trimmed != "yes")
      return std::unexpected(CommandError(std::string(kCancelled)));
  }

  auto moved = models::move_models_root(*record_path, old_root, new_root, *value, hooks);
  if (!moved) return std::unexpected(CommandError(moved.error()));
  report_move(*moved, out, err);
  return {};
}

}  // namespace ardvex::cli::config_cmd
