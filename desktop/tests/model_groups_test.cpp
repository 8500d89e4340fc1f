#include "views/models/model_groups.hpp"

#include <gtest/gtest.h>

#include "app/desktop.hpp"
#include "views/models/my_models.hpp"
#include "views/models/row_action.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

ModelEntryView entry(std::string id, std::string family, std::string tier, std::string variant,
                     std::string quant = {}, std::uint64_t size = 0) {
  ModelEntryView e;
  e.id = std::move(id);
  e.family = std::move(family);
  e.tier = std::move(tier);
  e.variant = std::move(variant);
  e.quant = std::move(quant);
  e.size_bytes = size;
  e.ready = true;
  e.category = "chat";
  return e;
}

std::string numbers_text(std::uint64_t page, std::uint64_t pages) {
  std::string text;
  for (const auto& n : pager_numbers(page, pages)) {
    if (!text.empty()) text += ' ';
    text += n ? std::to_string(*n + 1) : std::string("…");
  }
  return text;
}

TEST(DesktopModelGroups, PagerShowsFirstLastAndTheNeighboursOfThePage) {
  struct Case {
    std::uint64_t page, pages;
    const char* shown;
  };
  const Case cases[] = {{0, 10, "1 2 … 10"}, {5, 10, "1 … 5 6 7 … 10"}, {9, 10, "1 … 9 10"},
                        {1, 10, "1 2 3 … 10"}, {0, 3, "1 2 3"},        {0, 2, "1 2"},
                        {2, 5, "1 2 3 4 5"},   {3, 7, "1 … 3 4 5 … 7"}};
  for (const Case& c : cases) EXPECT_EQ(numbers_text(c.page, c.pages), c.shown) << c.page << "/" << c.pages;
}

TEST(DesktopModelGroups, PagesHoldFiveAndAStoredPageBeyondTheEndShowsTheLast) {
  struct Case {
    std::uint64_t count, stored, page, pages, begin, end;
  };
  const Case cases[] = {{0, 0, 0, 1, 0, 0},  {5, 0, 0, 1, 0, 5},  {6, 1, 1, 2, 5, 6},
                        {11, 2, 2, 3, 10, 11}, {11, 7, 2, 3, 10, 11}, {13, 7, 2, 3, 10, 13}};
  for (const Case& c : cases) {
    const PageSlice s = page_slice(c.count, c.stored);
    EXPECT_EQ(std::tie(s.page, s.pages, s.begin, s.end), std::tie(c.page, c.pages, c.begin, c.end))
        << c.count << " rows, stored page " << c.stored;
  }
}

TEST(DesktopModelGroups, SizeLabelsUseDecimalUnits) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, ""},         {999, "1KB"},           {1'999, "1KB"},          {2'000, "2KB"},       {999'999, "999KB"},
      {1'000'000, "1MB"}, {999'999'999, "999MB"}, {1'000'000'000, "1.0GB"}, {1'500'000'000, "1.5GB"}};
  for (const auto& [bytes, label] : cases) EXPECT_EQ(format_size_label(bytes), label) << bytes;
}

TEST(DesktopModelGroups, RowsGroupByFamilyAndTierAndSearchNarrowsThem) {
  const std::vector<ModelEntryView> rows = {
      entry("qwen:a", "Qwen", "4b", "4b-q4_k_m", "Q4_K_M"), entry("gemma:a", "Gemma", "2b", "2b-q8_0", "Q8_0"),
      entry("qwen:b", "Qwen", "4b", "4b-q8_0", "Q8_0"),     entry("qwen:c", "Qwen", "8b", "8b-q4_k_m", "Q4_K_M"),
      entry("broken", "", "1b", "x")};
  const auto groups = group_catalog_rows(rows);
  ASSERT_EQ(groups.size(), 3u) << "the row without a family is left out";
  EXPECT_EQ(groups[0].rows.size(), 2u);
  EXPECT_EQ(groups[1].family, "Gemma");
  EXPECT_EQ(groups[2].tier, "8b");

  EXPECT_EQ(filter_groups(groups, normalise_search_text("  ")).size(), 3u);
  EXPECT_EQ(filter_groups(groups, normalise_search_text(" Q8 ")).size(), 2u) << "quant q8_0 in two groups";
  // The stored family "Qwen" does not contain "qwen", but its rows'
  // family:variant does, lower-cased.
  EXPECT_EQ(filter_groups(groups, normalise_search_text("QWEN:8b")).size(), 1u);
  EXPECT_FALSE(row_matches_query(rows[0], "Q4")) << "only the entry's texts are lower-cased";
  EXPECT_TRUE(row_matches_query(rows[0], "q4"));
}

TEST(DesktopModelGroups, PrimaryVariantPrefersTierThenQuantThenSmallestSize) {
  auto asr = [](std::string variant, std::uint64_t size, std::string params) {
    ModelEntryView e = entry(variant, "W", "s", variant, {}, size);
    e.category = "asr";
    e.params = std::move(params);
    return e;
  };
  std::vector<ModelEntryView> small = {asr("s-q4_k_m", 3, "0.6B"), asr("s-q8_0", 2, "0.6B"), asr("s-f16", 1, "0.6B")};
  EXPECT_EQ(primary_variant(group_catalog_rows(small)[0])->id, "s-q8_0");
  for (auto& e : small) e.params = "7B";
  EXPECT_EQ(primary_variant(group_catalog_rows(small)[0])->id, "s-q4_k_m");
  small[2].memory_tier = 1;
  EXPECT_EQ(primary_variant(group_catalog_rows(small)[0])->id, "s-f16");
  std::vector<ModelEntryView> sizes = {entry("a", "F", "t", "a", {}, 0), entry("b", "F", "t", "b", {}, 9),
                                       entry("c", "F", "t", "c", {}, 4)};
  const ModelGroup group = group_catalog_rows(sizes)[0];
  EXPECT_EQ(primary_variant(group)->id, "c") << "unknown size counts as largest";
  const auto* active = active_variant(group, "b");
  EXPECT_EQ(active->id, "b");
  const auto listed = listed_variants(group, active, "");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]->id, "b");
  EXPECT_EQ(listed[1]->id, "c");
  EXPECT_EQ(listed[2]->id, "a");
}

TEST(DesktopModelGroups, RowActionFollowsInstallDownloadAndSwitchInThatOrder) {
  set_ui_language("en");
  Desktop d{DesktopPrefs{}};
  ModelEntryView m = entry("fam:v", "fam", "t", "v");
  struct Case {
    const char* name;
    std::function<void(Desktop&, ModelEntryView&)> setup;
    RowActionKind kind;
    const char* id;
  };
  const Case cases[] = {
      {"not ready", [](Desktop&, ModelEntryView& e) { e.ready = false; }, RowActionKind::Soon, ""},
      {"cannot run, download elsewhere",
       [](Desktop& s, ModelEntryView& e) {
         e.fit_level = FitLevel::CantRun;
         s.library.downloading_model_id = "other";
       },
       RowActionKind::CantRun, "cantrun-more-fam:v"},
      {"install", [](Desktop&, ModelEntryView&) {}, RowActionKind::Install, "dl-more-asr-fam:v"},
      {"downloading this", [](Desktop& s, ModelEntryView&) { s.library.downloading_model_id = "fam:v"; },
       RowActionKind::Progress, "dlcancel-more-fam:v"},
      {"downloading another", [](Desktop& s, ModelEntryView&) { s.library.downloading_model_id = "x"; },
       RowActionKind::Wait, "dlwait-more-fam:v"},
      {"installed but not ready still starts",
       [](Desktop& s, ModelEntryView& e) {
         e.ready = false;
         s.library.installed_model_ids.insert("fam:v");
       },
       RowActionKind::Start, "start-more-asr-fam:v"},
      {"installed companion",
       [](Desktop& s, ModelEntryView& e) {
         e.companion = true;
         s.library.installed_model_ids.insert("fam:v");
       },
       RowActionKind::Companion, ""},
      {"switching to it",
       [](Desktop& s, ModelEntryView&) {
         s.library.installed_model_ids.insert("fam:v");
         s.engine.pending_switch_model = "fam:v";
       },
       RowActionKind::Switching, ""},
      {"another switch runs",
       [](Desktop& s, ModelEntryView&) {
         s.library.installed_model_ids.insert("fam:v");
         s.engine.pending_switch_model = "y";
       },
       RowActionKind::StartChip, ""},
      {"case differs: not installed", [](Desktop& s, ModelEntryView&) { s.library.installed_model_ids.insert("FAM:v"); },
       RowActionKind::Install, "dl-more-asr-fam:v"},
  };
  for (const Case& c : cases) {
    Desktop state{DesktopPrefs{}};
    ModelEntryView e = m;
    c.setup(state, e);
    const RowAction action = decide_row_action("more", CapabilityTab::Asr, state, e);
    EXPECT_EQ(action.kind, c.kind) << c.name;
    EXPECT_EQ(action.element_id.toStdString(), c.id) << c.name;
  }
  d.library.installed_model_ids.insert("fam:v");
  EXPECT_TRUE(decide_row_action("mine", CapabilityTab::Chat, d, m).outlined);
  EXPECT_FALSE(decide_row_action("sub", CapabilityTab::Chat, d, m).outlined);
}

TEST(DesktopModelGroups, MyModelsListsSplitInUseDownloadedAndCustom) {
  Desktop d{DesktopPrefs{}};
  ModelEntryView chat = entry("chat-a", "A", "t", "a", {}, 2'000'000);
  chat.installed_at = 100;
  ModelEntryView chat_new = entry("chat-b", "B", "t", "b", {}, 500);
  chat_new.installed_at = 200;
  ModelEntryView odd = entry("odd", "O", "t", "o");
  odd.category = "weird";
  ModelEntryView not_installed = entry("chat-c", "C", "t", "c");
  d.library.models = {chat, chat_new, odd, not_installed};
  d.library.installed_model_ids = {"chat-a", "chat-b", "odd"};
  d.settings.model_overrides["chat"] = "chat-a";
  d.library.imported_models = {{"imp1", "Imp", "ollama", "", true, "/tmp/imp1.gguf", 7},
                               {"imp2", "Gone", "", "chat", false, "/tmp/imp2.gguf", 1}};
  d.settings.model_overrides["translate"] = "/tmp/imp1.gguf";
  const auto lists = build_my_models_lists(d);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].entry->id, "chat-a");
  ASSERT_EQ(lists[1].size(), 2u);
  EXPECT_EQ(lists[1][0].entry->id, "chat-b");
  EXPECT_EQ(lists[1][1].kind, MyModelsItemKind::Unrecognised);
  ASSERT_EQ(lists[2].size(), 1u) << "an uninstalled import is left out";
  EXPECT_EQ(lists[2][0].own->id, "imp1");
  EXPECT_EQ(lists[2][0].capability, CapabilityKind::Chat) << "an empty category counts as chat";
}

TEST(DesktopModelGroups, LocationLineNamesTheDiskAndTheSize) {
  set_ui_language("en");
  EXPECT_EQ(model_location_size_line(std::string("builtin"), 4'200'000'000), "Built-in disk · 4.2GB");
  EXPECT_EQ(model_location_size_line(std::string("Builtin"), 0), "External disk ⏏");
  EXPECT_EQ(model_location_size_line(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(model_location_size_line(std::nullopt, 1'500'000), "1MB");
}

}  // namespace
}  // namespace ardvex::desktop
