// The listing's options, filters and sorts over a small made-up catalog whose
// install state, memory fit and speed estimates the test decides.
#include "commands/list_cmd/list_select.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace ardvex::cli::list_cmd {
namespace {

using models::Category;
using models::MemoryTier;

models::CatalogModel model(std::string id, std::vector<Category> tasks, std::string params,
                           std::uint64_t size) {
  models::CatalogModel m;
  m.id = std::move(id);
  m.tasks = std::move(tasks);
  m.category = m.tasks.front();
  m.params = std::move(params);
  m.expected_blobs = {{"w.gguf", std::string(64, 'a'), size}};
  m.ready = true;
  return m;
}

// a: installed chat, dated, popular; B-big: frontier, huge; c: embed, main tier via
// its more tier; d: ocr, dated later, entry tier; e: asr+translate.
std::vector<models::CatalogModel> sample_catalog() {
  std::vector<models::CatalogModel> list;
  list.push_back(model("a", {Category::chat, Category::code_agent}, "7B", 4'000'000'000));
  list[0].added_at = "2025-01-02";
  list[0].download_count = 50;
  list[0].featured_tier = MemoryTier::main;
  list.push_back(model("B-big", {Category::chat}, "235B-A22B", 120'000'000'000));
  list[1].frontier = true;
  list[1].featured_tier = MemoryTier::high;
  list[1].download_count = 900;
  list.push_back(model("c", {Category::embed}, "0.6B", 600'000'000));
  list[2].more_tier = MemoryTier::main;
  list.push_back(model("d", {Category::ocr}, "1B", 1'000'000'000));
  list[3].added_at = "2025-06-30";
  list[3].featured_tier = MemoryTier::entry;
  list[3].more_tier = MemoryTier::main;
  list.push_back(model("e", {Category::asr, Category::translate}, "2B", 12'000'000'000));
  return list;
}

std::vector<std::string> ids(const std::vector<const models::CatalogModel*>& selected) {
  std::vector<std::string> out;
  for (const auto* m : selected) out.push_back(m->id);
  return out;
}

EntryFacts facts_for(std::uint64_t memory_cap) {
  static const std::set<std::string> installed{"a", "d"};
  static const std::map<std::string, std::pair<FitLevel, std::optional<double>>> fits{
      {"a", {FitLevel::Good, 10.0}},
      {"B-big", {FitLevel::CantRun, std::nullopt}},
      {"c", {FitLevel::Perfect, 50.0}},
      {"d", {FitLevel::Good, 30.0}},
      {"e", {FitLevel::Unknown, 99.0}}};
  return {[](const auto& m) { return installed.contains(m.id); },
          [memory_cap](const auto& m) { return m.expected_blobs.front().size < memory_cap; },
          [](const auto& m) {
            FitEstimate f;
            f.level = fits.at(m.id).first;
            f.est_tps = fits.at(m.id).second;
            return f;
          }};
}

TEST(CliListSelect, FiltersAndSortsKeepCuratedOrderForTies) {
  struct Case {
    ListOptions options;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"a", "B-big", "c", "d", "e"}},
      {{.view = "library"}, {"a", "d"}},
      {{.view = "discover"}, {"a", "B-big", "c", "d", "e"}},
      {{.installed = "no"}, {"B-big", "c", "e"}},
      {{.view = "library", .installed = "no"}, {}},
      {{.task = "chat"}, {"a", "B-big"}},
      {{.task = "code_agent"}, {"a"}},
      {{.task = "translate"}, {"e"}},
      {{.memory = "main"}, {"a", "c"}},  // c only through its more tier; d's own tier wins
      {{.memory = "entry"}, {"d"}},
      {{.maturity = "stable"}, {"a", "c", "d", "e"}},
      {{.maturity = "frontier"}, {"B-big"}},
      {{.runnable = true}, {"a", "c", "d"}},
      {{.sort = "added"}, {"d", "a", "B-big", "c", "e"}},
      {{.sort = "params"}, {"B-big", "a", "e", "d", "c"}},
      {{.sort = "size"}, {"c", "d", "a", "e", "B-big"}},
      {{.sort = "name"}, {"a", "B-big", "c", "d", "e"}},
      {{.sort = "popularity"}, {"B-big", "a", "c", "d", "e"}},
      {{.sort = "fit"}, {"c", "d", "a", "B-big", "e"}},
      {{.task = "chat", .sort = "size"}, {"a", "B-big"}},
  };
  const auto catalog = sample_catalog();
  // 12.5 GiB of memory leaves 11 GiB: "e" (12 GB) no longer fits.
  const EntryFacts facts = facts_for(11ull << 30);
  for (const Case& c : cases) {
    auto filter = parse_list_filter(c.options);
    ASSERT_TRUE(filter.has_value()) << filter.error().message();
    EXPECT_EQ(ids(select_entries(catalog, *filter, facts)), c.expected)
        << c.options.view.value_or("") << c.options.task.value_or("") << c.options.memory.value_or("")
        << c.options.sort.value_or("") << c.options.installed.value_or("");
  }
  // With 16 GiB (14 GiB usable) the 12 GB model runs.
  auto runnable = parse_list_filter({.runnable = true});
  EXPECT_EQ(ids(select_entries(catalog, *runnable, facts_for(14ull << 30))),
            (std::vector<std::string>{"a", "c", "d", "e"}));
}

TEST(CliListSelect, RefusesUnknownWordsNamingTheChoices) {
  struct Case {
    ListOptions options;
    std::string error;
  };
  const Case cases[] = {
      {{.view = "all"}, "无效的 --view「all」（可选：library/discover）"},
      {{.task = "Chat"}, "无效的 --task「Chat」（可选：chat/code_agent/embed/ocr/asr/translate）"},
      {{.memory = "low"}, "无效的 --memory「low」（可选：entry/main/high）"},
      {{.maturity = ""}, "无效的 --maturity「」（可选：stable/frontier）"},
      {{.sort = "size,name"}, "无效的 --sort「size,name」（可选：added/params/size/name/popularity/fit）"},
      {{.installed = "true"}, "无效的 --installed「true」（可选：yes/no）"},
  };
  for (const Case& c : cases) {
    auto filter = parse_list_filter(c.options);
    ASSERT_FALSE(filter.has_value()) << c.error;
    EXPECT_EQ(filter.error().message(), c.error);
  }
}

TEST(CliListSelect, OnlyTheEmptyFilterIsUnfiltered) {
  EXPECT_TRUE(is_unfiltered_listing(*parse_list_filter({})));
  EXPECT_FALSE(is_unfiltered_listing(*parse_list_filter({.runnable = true})));
  EXPECT_FALSE(is_unfiltered_listing(*parse_list_filter({.view = "discover"})));
  EXPECT_FALSE(is_unfiltered_listing(*parse_list_filter({.sort = "added"})));
}

}  // namespace
}  // namespace ardvex::cli::list_cmd
