#include "commands/serve/serve_start.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "ardvex/common/logging.hpp"
#include "ardvex/models/catalog_cache.hpp"
#include "ardvex/models/catalog_refresh.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/relocation_recovery.hpp"
#include "ardvex/models/store_migration.hpp"
#include "engine/models_dir_move.hpp"

namespace ardvex::cli {
namespace {

constexpr std::string_view kServeTarget = "ardvex::serve";
constexpr std::string_view kCatalogTarget = "ardvex::catalog";
constexpr std::string_view kAssetsTarget = "ardvex::assets::manage";
constexpr auto kRecoveryPeriod = std::chrono::seconds(300);

}  // namespace

std::expected<void, std::string> check_models_root_store_format() {
  auto checked = models::check_store_format(models::resolve_models_root());
  if (!checked) return std::unexpected(checked.error().context);
  return {};
}

void run_serve_start_recovery() {
  if (auto problem = finish_switched_models_dir_move())
    log::warn(kServeTarget, fmt::format("完成模型目录迁移的收尾失败（旧副本保留）: {}", *problem));
  auto summary = models::recover_relocations();
  if (!summary) {
    log::error(kServeTarget,
               fmt::format("迁移 recover-gate 失败（fail-open 继续启动·残留下次收敛·不误删）: {}",
                           summary.error().context));
    return;
  }
  if (summary->rolled_back || summary->rolled_forward || summary->pending)
    log::info(kServeTarget, fmt::format("迁移 recover-gate：回滚 {} 前滚 {} 待重试 {}", summary->rolled_back,
                                        summary->rolled_forward, summary->pending));
  if (summary->quarantined > 0)
    log::error(
        kServeTarget,
        fmt::format("已隔离 {} 个损坏迁移 WAL（migrations/quarantine/·保留不删）——可能残留目标孤儿·请运行 "
                    "`ardvex doctor`",
                    summary->quarantined));
  if (summary->future_schema > 0)
    log::warn(kServeTarget, fmt::format("{} 个迁移 WAL 由更新版引擎写入（留原地不动）——升级 ardvex 后可收敛",
                                        summary->future_schema));
}

void run_catalog_refresh_loop(const CatalogRefreshTiming& timing) {
  const auto start = timing.now();
  while (true) {
    try {
      models::refresh_curated_catalog();
    } catch (...) {
      // An unexpected fault ends this attempt, not the loop.
    }
    if (!models::cached_catalog_rejected()) return;
    if (timing.now() - start >= timing.give_up_after) return;
    log::info(kCatalogTarget, fmt::format("精选清单缓存仍陈旧（生产 /catalog 版本未跟上内置），{}s 后重试",
                                          models::kCatalogRetryDelay.count()));
    timing.sleep(models::kCatalogRetryDelay);
  }
}

void spawn_catalog_refresh_thread() {
  std::thread([] {
    run_catalog_refresh_loop({std::chrono::seconds(7200), [] { return std::chrono::steady_clock::now(); },
                              [](std::chrono::seconds d) { std::this_thread::sleep_for(d); }});
  }).detach();
}

void spawn_cas_migration_thread() {
  std::thread([] {
    auto report = models::migrate_to_content_addressed_store(models::resolve_models_root(), false,
                                                             models::builtin_catalog_lookup());
    if (!report) {
      log::warn(kAssetsTarget,
                fmt::format("内容寻址后台迁移一轮失败（下次启动再试）: {}", report.error().context));
      return;
    }
    if (report->fs_unsupported) {
      log::info(kAssetsTarget, "模型目录不支持 hardlink，跳过内容寻址迁移（保留原布局）");
      return;
    }
    if (report->migrated || report->partial || !report->failed.empty())
      log::info(kAssetsTarget,
                fmt::format("内容寻址后台迁移：{} 升级·{} 部分·{} 已是·{} 跳过·{} 失败", report->migrated,
                            report->partial, report->already, report->skipped, report->failed.size()));
  }).detach();
}

void spawn_relocation_recovery_thread() {
  std::thread([] {
    while (true) {
      std::this_thread::sleep_for(kRecoveryPeriod);
      try {
        auto summary = models::recover_relocations();
        if (summary && summary->quarantined > 0)
          log::error(
              kServeTarget,
              fmt::format(
                  "周期 recover 隔离 {} 个损坏迁移 WAL（自愈放行载入·请运行 `ardvex doctor` 排查残留）",
                  summary->quarantined));
      } catch (...) {
        // A failed pass is retried on the next round.
      }
    }
  }).detach();
}

}  // namespace ardvex::cli
