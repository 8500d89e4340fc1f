#include "ardvex/models/builtin_catalog.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "ardvex/models/model_card.hpp"

namespace ardvex::models {
namespace {

std::string list_set(const std::set<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
  return out + "}";
}

struct ParsedTexts {
  CardResult<CatalogYaml> catalog;
  std::vector<CardResult<ModelYaml>> cards;
};

// The YAML parser reads a few MB/s, and every command loads the whole catalog
// once, so the cards are parsed on several threads while this one reads the
// document. Results keep the table order, so the first failing card reported
// is the same as in a serial run.
ParsedTexts parse_texts(std::string_view catalog_text, std::span<const std::string_view> cards) {
  ParsedTexts parsed{std::unexpected(CardError{}),
                     std::vector<CardResult<ModelYaml>>(cards.size(), std::unexpected(CardError{}))};
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < cards.size(); i = next++) parsed.cards[i] = parse_builtin_card(cards[i]);
  };
  constexpr std::size_t kCardsPerThread = 8;
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min({hardware - 1, std::size_t{7}, cards.size() / kCardsPerThread});
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back([&] {
        pthread_setname_np(pthread_self(), "catalog-parse");
        work();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running, and this one, finish the work
    }
  }
  parsed.catalog = parse_catalog_yaml(catalog_text);
  work();
  threads.clear();  // joins: every card is parsed before the results are handed out
  return parsed;
}

}  // namespace

Result<std::vector<CatalogModel>, CatalogFault> build_catalog_models(
    std::string_view catalog_text, std::span<const std::string_view> cards) {
  ParsedTexts parsed = parse_texts(catalog_text, cards);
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

std::vector<CatalogModel> load_builtin_catalog() {
  auto models = build_catalog_models(builtin_catalog_document(), builtin_model_cards());
  if (!models) throw BuiltinCatalogDefect(models.error().context);
  return std::move(*models);
}

std::int64_t catalog_document_version(std::string_view catalog_text) {
  const auto catalog = parse_catalog_yaml(catalog_text);
  return catalog ? catalog->version : 0;
}

std::int64_t builtin_catalog_version() {
  // The compiled-in document never changes; parsing it is not free.
  static const std::int64_t version = catalog_document_version(builtin_catalog_document());
  return version;
}

}  // namespace ardvex::models
