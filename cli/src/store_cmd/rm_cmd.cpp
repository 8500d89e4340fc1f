#include <fmt/format.h>

#include <filesystem>

#include "ardvex/kb/store.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/store_remove.hpp"
#include "import_cmd/registry.hpp"
#include "store_cmd/library_cmds.hpp"

namespace ardvex::cli {
namespace {

constexpr std::string_view kKbUnreadable = "无法读取知识库（{}），为防误删向量模型致知识库失效，已暂停删除";
constexpr std::string_view kKbListUnreadable = "读取知识库列表失败（{}），已暂停删除";
constexpr std::string_view kStillUsed = "「{}」还被 {} 个知识库使用，请先删除这些知识库再删模型：{}";

std::string kb_name(const kb::KbEntry& entry) {
  const std::string name = std::filesystem::path(entry.folder).filename().string();
  return name.empty() ? fmt::format("#{}", entry.id) : name;
}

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
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    bool uses = entry.embed_model == canonical || entry.embed_model == typed;
    if (!uses) {
      const models::CatalogModel* named = models::find_catalog_model(entry.embed_model);
      uses = named && named->id == canonical;
    }
    if (uses) names.push_back(kb_name(entry));
  }
  return names;
}

}  // namespace

CommandResult<> run_rm_command(std::string_view id, std::ostream& out) {
  const models::CatalogModel* entry = models::find_catalog_model(id);
  const std::string canonical = entry ? entry->id : std::string(id);
  if (!entry || entry->category == models::Category::embed) {
    auto users = knowledge_bases_using(id, canonical);
    if (!users) return std::unexpected(users.error());
    if (!users->empty()) {
      std::string joined;
      for (const auto& name : *users) joined += (joined.empty() ? "" : "、") + name;
      return std::unexpected(CommandError(fmt::format(fmt::runtime(kStillUsed), id, users->size(), joined)));
    }
  }
  if (auto removed = models::remove_installed_model(canonical); !removed)
    return std::unexpected(CommandError(removed.error()));
  (void)import_cmd::remove_imported_model(canonical);
  out << fmt::format("✓ 已删除 {}\n", id);
  out.flush();
  return {};
}

}  // namespace ardvex::cli
