#include "commands/rm/rm_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ardvex/common/crash_point.hpp"
#include "ardvex/kb/store.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/store_migration.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/models/store_roots.hpp"
#include "ardvex/records/command_helpers.hpp"
#include "engine/import_registry.hpp"

namespace ardvex::cli {
namespace {

constexpr std::string_view kKbUnreadable = "无法读取知识库（{}），为防误删向量模型致知识库失效，已暂停删除";
constexpr std::string_view kUnlistFailed = "{} 的文件已删除，但未能从导入模型注册表中移除";
constexpr std::string_view kKbListUnreadable = "读取知识库列表失败（{}），已暂停删除";

// Names of the knowledge bases that embed with the model, or why that cannot be known.
CommandResult<std::vector<std::string>> knowledge_bases_using(std::string_view typed,
                                                              std::string_view canonical) {
  auto store = kb::open_kb_store();
  if (!store)
    return std::unexpected(CommandError(fmt::format(fmt::runtime(kKbUnreadable), store.error().context)));
  auto entries = kb::list_kb_entries(*store);
  if (!entries)
    return std::unexpected(
        CommandError(fmt::format(fmt::runtime(kKbListUnreadable), entries.error().context)));
  std::vector<records::KbUse> uses;
  for (const auto& entry : *entries) uses.push_back({entry.id, entry.folder, entry.embed_model});
  return records::kb_names_using_model(uses, canonical, typed,
                                       [](std::string_view text) -> std::optional<std::string> {
                                         const models::CatalogModel* named = models::find_catalog_model(text);
                                         if (!named) return std::nullopt;
                                         return named->id;
                                       });
}

}  // namespace

CommandResult<> run_rm_command(std::string_view id, std::ostream& out) {
  const models::CatalogModel* entry = models::find_catalog_model(id);
  const std::string canonical = entry ? entry->id : std::string(id);
  // A store written by a newer version is read-only to this one.
  if (auto format = models::check_store_format(models::find_model_root(canonical).store_path); !format)
    return std::unexpected(CommandError(format.error()));
  if (!entry || entry->category == models::Category::embed) {
    auto users = knowledge_bases_using(id, canonical);
    if (!users) return std::unexpected(users.error());
    if (!users->empty()) return std::unexpected(CommandError(records::model_in_use_error(id, *users)));
  }
  // A registry that cannot be read would keep an entry for files that are
  // gone: it stops the removal before anything is deleted.
  auto registry = import_cmd::load_imported_models();
  if (!registry) return std::unexpected(registry.error());
  if (auto removed = models::remove_installed_model(canonical); !removed) {
    // A removal cut short after its files went leaves only the import's
    // row, and removing it is what was asked.
    const bool only_listed = removed.error().kind == models::StoreErrc::NotFound &&
                             std::ranges::any_of(registry->models, [&](const records::ImportedModel& m) {
                               return m.id == canonical;
                             });
    if (!only_listed) return std::unexpected(CommandError(removed.error()));
  }
  crash_point("rm:unlisting");
  if (auto unlisted = import_cmd::remove_imported_model(canonical); !unlisted)
    return std::unexpected(std::move(unlisted.error()).wrap(fmt::format(fmt::runtime(kUnlistFailed), id)));
  out << fmt::format("✓ 已删除 {}\n", id);
  out.flush();
  return {};
}

}  // namespace ardvex::cli
