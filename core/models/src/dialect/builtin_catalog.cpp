#include "ardvex/models/builtin_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ardvex/models/model_card.hpp"
#include "document_readers.hpp"
#include "event_blob.hpp"

namespace ardvex::models {
namespace {

std::string list_set(const std::set<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
  return out + "}";
}

struct ParsedDocuments {
  CardResult<CatalogYaml> catalog;
  std::vector<CardResult<ModelYaml>> cards;
};

ParsedDocuments parse_texts(std::string_view catalog_text, std::span<const std::string_view> cards) {
  ParsedDocuments parsed{parse_catalog_yaml(catalog_text), {}};
  parsed.cards.reserve(cards.size());
  for (std::string_view card : cards) parsed.cards.push_back(parse_builtin_card(card));
  return parsed;
}

// The built-in documents as the build read them: the catalog, then the cards
// in table order.
ParsedDocuments parse_builtin_documents() {
  auto reader = dialect::EventBlobReader::open(builtin_catalog_events());
  if (!reader) throw BuiltinCatalogDefect("内置目录事件数据损坏: " + reader.error());
  if (reader->size() != builtin_model_cards().size() + 1)
    throw BuiltinCatalogDefect("内置目录事件数据与卡片数不符");
  dialect::YamlDocument doc;
  const auto read_next = [&] {
    if (auto read = reader->next(doc); !read)
      throw BuiltinCatalogDefect("内置目录事件数据损坏: " + read.error());
  };
  read_next();
  ParsedDocuments parsed{parse_catalog_document(doc), {}};
  parsed.cards.reserve(reader->size() - 1);
  for (std::size_t i = 1; i < reader->size(); ++i) {
    read_next();
    auto card = parse_model_document(doc);
    if (card) {
      if (auto ok = validate_card(*card); !ok) card = std::unexpected(ok.error());
    }
    parsed.cards.push_back(std::move(card));
  }
  return parsed;
}

Result<std::vector<CatalogModel>, CatalogFault> assemble_catalog(ParsedDocuments parsed) {
  auto& catalog = parsed.catalog;
  if (!catalog)
    return fail(CatalogFault::catalog_unreadable, "内置 catalog.yaml 解析失败: " + catalog.error().debug());

  std::unordered_map<std::string, ModelYaml> card_map;
  for (auto& card : parsed.cards) {
    if (!card)
      return fail(CatalogFault::card_unreadable, "内置 per-model YAML 解析失败: " + card.error().debug());
    std::string run_id = card->x_ardvex.run_id;
    card_map.insert_or_assign(std::move(run_id), std::move(*card));
  }

  std::set<std::string> members;
  for (const auto& [name, family] : catalog->families)
    members.insert(family.members.begin(), family.members.end());
  std::set<std::string> card_keys;
  for (const auto& [run_id, card] : card_map) card_keys.insert(run_id);
  if (card_keys != members) {
    return fail(CatalogFault::members_mismatch,
                fmt::format("MODELS 与 catalog.yaml members 不一致（漏写/增删）\n  left: {}\n right: {}",
                            list_set(card_keys), list_set(members)));
  }

  std::unordered_set<std::string> featured_variants;
  for (const auto& [task, entries] : catalog->featured) {
    for (const FeaturedYaml& e : entries) featured_variants.insert(e.variant);
  }
  for (const auto& [task, entries] : catalog->more_tiers) {
    for (const FeaturedYaml& e : entries) {
      if (!parse_memory_tier(e.tier)) {
        return fail(CatalogFault::more_tier_word,
                    fmt::format("moreTiers 档位串非法：{}（须 entry/main/high）", e.tier));
      }
      if (!members.contains(e.variant)) {
        return fail(
            CatalogFault::more_tier_not_member,
            fmt::format("moreTiers 含非 member variant：{}（more_tier 永不落任何模型·静默失效）", e.variant));
      }
      if (featured_variants.contains(e.variant)) {
        return fail(
            CatalogFault::more_tier_featured,
            fmt::format("moreTiers 与 featured 变体重叠：{}（featured 走三列、更多区不显，编辑档失效）",
                        e.variant));
      }
    }
  }
  const auto featured_tiers = variant_tier_map(catalog->featured);
  const auto more_tiers = variant_tier_map(catalog->more_tiers);

  std::vector<const std::pair<const std::string, FamilyEntry>*> families;
  for (const auto& family : catalog->families) families.push_back(&family);
  std::stable_sort(families.begin(), families.end(),
                   [](const auto* a, const auto* b) { return a->second.sort_order < b->second.sort_order; });
  for (std::size_t i = 1; i < families.size(); ++i) {
    if (families[i - 1]->second.sort_order == families[i]->second.sort_order) {
      return fail(
          CatalogFault::sort_order_clash,
          fmt::format("family {} 与 {} 的 sortOrder 撞（{}）——须全局唯一，否则 builtin/catalog 展示序不确定",
                      families[i - 1]->first, families[i]->first, families[i]->second.sort_order));
    }
  }

  std::vector<CatalogModel> models;
  for (const auto* family : families) {
    const auto& [key, entry] = *family;
    if (std::find(entry.members.begin(), entry.members.end(), entry.default_run_id) == entry.members.end()) {
      return fail(CatalogFault::default_not_member,
                  fmt::format("family {} 的 default {} 不在 members 内", key, entry.default_run_id));
    }
    const auto default_colon = entry.default_run_id.find(':');
    const std::string default_variant =
        default_colon == std::string::npos ? std::string() : entry.default_run_id.substr(default_colon + 1);
    for (const std::string& member : entry.members) {
      const auto colon = member.find(':');
      if (colon == std::string::npos || member.substr(0, colon) != key) {
        return fail(CatalogFault::member_family, fmt::format("member {} 的 family 段 ≠ {}", member, key));
      }
      CatalogModel model = to_catalog_model(card_map.at(member), default_variant);
      if (const auto it = featured_tiers.find(member); it != featured_tiers.end())
        model.featured_tier = it->second;
      if (const auto it = more_tiers.find(member); it != more_tiers.end()) model.more_tier = it->second;
      models.push_back(std::move(model));
    }
  }
  return models;
}

}  // namespace

Result<std::vector<CatalogModel>, CatalogFault> build_catalog_models(
    std::string_view catalog_text, std::span<const std::string_view> cards) {
  return assemble_catalog(parse_texts(catalog_text, cards));
}

std::vector<CatalogModel> load_builtin_catalog() {
  auto models = assemble_catalog(parse_builtin_documents());
  if (!models) throw BuiltinCatalogDefect(models.error().context);
  return std::move(*models);
}

std::int64_t catalog_document_version(std::string_view catalog_text) {
  const auto catalog = parse_catalog_yaml(catalog_text);
  return catalog ? catalog->version : 0;
}

std::int64_t builtin_catalog_version() {
  // The compiled-in document never changes; reading it is not free.
  static const std::int64_t version = [] {
    auto reader = dialect::EventBlobReader::open(builtin_catalog_events());
    dialect::YamlDocument doc;
    if (!reader || reader->size() == 0 || !reader->next(doc)) return std::int64_t{0};
    const auto catalog = parse_catalog_document(doc);
    return catalog ? catalog->version : 0;
  }();
  return version;
}

}  // namespace ardvex::models
