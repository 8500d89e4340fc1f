#include <fmt/format.h>

#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_migration.hpp"
#include "ardvex/records/library_output.hpp"
#include "ardvex/records/record_io.hpp"
#include "commands/migrate/migrate_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_migrate_command(bool json, std::ostream& out, std::ostream& err) {
  auto report = models::migrate_to_content_addressed_store(models::resolve_models_root(), true,
                                                           models::builtin_catalog_lookup());
  if (!report) return std::unexpected(CommandError(report.error()));
  if (json) {
    records::MigrateResult result;
    result.already = report->already;
    result.migrated = report->migrated;
    result.partial = report->partial;
    result.skipped = report->skipped;
    result.fsUnsupported = report->fs_unsupported;
    for (const auto& [id, error] : report->failed) result.failed.push_back({error, id});
    out << records::write_record_line(records::migrate_document(result));
  } else if (report->fs_unsupported) {
    out << "当前磁盘格式不支持文件硬链接，将改用兼容方式存储模型（功能不受影响，只是不去重）。\n";
  } else {
    out << fmt::format(
        "本地存储优化完成：{} 个已升级、{} 个部分（重复占用下次自动清理）、{} 个已是最新、{} 个跳过、{} "
        "个失败。\n",
        report->migrated, report->partial, report->already, report->skipped, report->failed.size());
    for (const auto& [id, error] : report->failed)
      err << fmt::format("  失败 {}（留原目录·下次再试）：{}\n", id, error);
  }
  out.flush();
  err.flush();
  return {};
}

}  // namespace ardvex::cli
