// The compiled-in catalog: it loads, passes its checks, and says what the
// product ships (counts, order, tiers, translation lists, enumerated files).
#include "ardvex/models/builtin_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/model_card.hpp"

namespace ardvex::models {
namespace {

const std::vector<CatalogModel>& builtin() {
  static const std::vector<CatalogModel> models = load_builtin_catalog();
  return models;
}

const CatalogModel& entry(std::string_view run_id) {
  for (const auto& m : builtin()) {
    if (format_family_variant_run_id(m) == run_id) return m;
  }
  throw std::out_of_range(std::string(run_id));
}

std::vector<ModelYaml> builtin_cards() {
  std::vector<ModelYaml> cards;
  for (std::string_view text : builtin_model_cards()) {
    auto card = parse_builtin_card(text);
    EXPECT_TRUE(card.has_value()) << (card ? "" : card.error().display());
    if (card) cards.push_back(std::move(*card));
  }
  return cards;
}

TEST(ModelsCatalog, BuiltinLoadsInCatalogOrder) {
  const auto& models = builtin();
  ASSERT_EQ(models.size(), 62u);
  EXPECT_EQ(format_family_variant_run_id(models[0]), "hy-mt2:1.8b-q4_k_m");
  EXPECT_EQ(format_family_variant_run_id(models[1]), "hy-mt2:7b-q4_k_m");
  // The document lists translategemma second; sortOrder puts qwen3-asr there.
  EXPECT_EQ(format_family_variant_run_id(models[2]), "qwen3-asr:0.6b-q8_0");
  EXPECT_EQ(format_family_variant_run_id(models.back()), "glm-4.6:iq1_s");
  EXPECT_EQ(builtin_catalog_version(), 54);
  EXPECT_TRUE(validate_catalog_models(models));

  std::set<std::string> run_ids;
  for (const auto& m : models) run_ids.insert(format_family_variant_run_id(m));
  EXPECT_EQ(run_ids.size(), 62u);
  EXPECT_EQ(builtin_model_cards().size(), 62u);
}

TEST(ModelsCatalog, DocumentHasThirtyTwoFamiliesWithDistinctSortOrders) {
  auto catalog = parse_catalog_yaml(builtin_catalog_document());
  ASSERT_TRUE(catalog) << catalog.error().display();
  EXPECT_EQ(catalog->version, 54);
  EXPECT_EQ(catalog->families.size(), 32u);
  std::set<std::int32_t> orders;
  std::size_t members = 0;
  for (const auto& [name, family] : catalog->families) {
    orders.insert(family.sort_order);
    members += family.members.size();
  }
  EXPECT_EQ(orders.size(), 32u);
  EXPECT_FALSE(orders.contains(4));
  EXPECT_EQ(members, 62u);
}

TEST(ModelsCatalog, FeaturedAndMoreTiers) {
  std::size_t featured = 0, more = 0, neither = 0;
  for (const auto& m : builtin()) {
    EXPECT_FALSE(m.featured_tier && m.more_tier) << m.id;
    featured += m.featured_tier.has_value();
    more += m.more_tier.has_value();
    neither += !m.featured_tier && !m.more_tier;
  }
  EXPECT_EQ(featured, 18u);
  EXPECT_EQ(more, 4u);
  EXPECT_EQ(neither, 40u);

  struct Case {
    std::string_view run_id;
    std::optional<MemoryTier> featured;
    std::optional<MemoryTier> more;
  };
  const Case cases[] = {
      {"qwen3-asr-plus:1.7b", MemoryTier::high, std::nullopt},
      {"qwen3-asr-plus:0.6b", std::nullopt, MemoryTier::main},
      {"qwen3.5:4b-q4_k_m", std::nullopt, std::nullopt},
      {"gemma-4:e4b-ud-q4_k_xl", MemoryTier::main, std::nullopt},
      {"logics-parsing:v2-q4_k_m", std::nullopt, MemoryTier::high},
      {"pp-ocrv6:small", MemoryTier::entry, std::nullopt},
  };
  for (const Case& c : cases) {
    const CatalogModel& m = entry(c.run_id);
    EXPECT_EQ(m.featured_tier, c.featured) << c.run_id;
    EXPECT_EQ(m.more_tier, c.more) << c.run_id;
  }
  EXPECT_EQ(entry("qwen3-asr-plus:1.7b").family_default, "0.6b");
}

TEST(ModelsCatalog, EntriesCarryTheCardsValues) {
  struct Case {
    std::string_view run_id;
    std::string_view id;
    std::string_view tier;
    std::string_view params;
    std::uint16_t min_mac_gb;
    std::vector<Category> tasks;
    bool multimodal;
    bool frontier_add;
    bool experimental;
  };
  const Case cases[] = {
      {"hy-mt2:1.8b-q4_k_m", "Hy-MT2-1.8B", "1.8b", "1.8B", 8, {Category::translate}, false, false, false},
      {"qwen3.5:9b-q4_k_m", "Qwen3.5-9B", "9b", "9B", 16, {Category::code_agent}, true, false, false},
      {"pp-ocrv6:small", "PP-OCRv6-Small", "small", "PP-OCRv6", 8, {Category::ocr}, false, false, false},
      {"gpt-oss:120b-mxfp4", "gpt-oss-120b", "120b", "120B-A5B", 96, {Category::chat}, false, true, false},
      {"deepseek-v4-flash:iq2-q4",
       "DeepSeek-V4-Flash-Q4",
       "iq2",
       "284B-A13B",
       128,
       {Category::code_agent, Category::chat},
       false,
       true,
       true},
      {"hy3:iq1_m",
       "Hy3",
       "iq1_m",
       "295B-A21B",
       128,
       {Category::code_agent, Category::chat},
       false,
       true,
       true},
      {"granite-4.0:h-micro-q4_k_m",
       "granite-4.0-h-micro-Q4_K_M",
       "h",
       "3B",
       8,
       {Category::chat},
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    const CatalogModel& m = entry(c.run_id);
    EXPECT_EQ(m.id, c.id) << c.run_id;
    EXPECT_EQ(m.tier, c.tier) << c.run_id;
    EXPECT_EQ(m.params, c.params) << c.run_id;
    EXPECT_EQ(m.min_mac_gb, c.min_mac_gb) << c.run_id;
    EXPECT_EQ(m.tasks, c.tasks) << c.run_id;
    EXPECT_EQ(m.category, c.tasks.front()) << c.run_id;
    EXPECT_EQ(m.multimodal, c.multimodal) << c.run_id;
    EXPECT_EQ(m.frontier_add, c.frontier_add) << c.run_id;
    EXPECT_EQ(m.experimental, c.experimental) << c.run_id;
    EXPECT_TRUE(m.ready) << c.run_id;
    EXPECT_FALSE(m.derived) << c.run_id;
  }
  EXPECT_EQ(entry("deepseek-v4-flash:iq2").params_default.n_ctx, 131072u);
  EXPECT_EQ(entry("translategemma:4b-q8_0").params_default.temperature, 0.3f);
  EXPECT_TRUE(entry("qwen3-asr:0.6b-q8_0").params_default.all_absent());
}

TEST(ModelsCatalog, CardsMatchTheShippedTallies) {
  const auto cards = builtin_cards();
  ASSERT_EQ(cards.size(), 62u);
  std::size_t params_default = 0, frontier_add = 0, experimental = 0, translation = 0, vision = 0,
              no_vision_key = 0;
  std::map<std::string, int> licences;
  std::map<std::string, int> source_kinds;
  for (const ModelYaml& card : cards) {
    const Xardvex& x = card.x_ardvex;
    params_default += !x.params_default.all_absent();
    frontier_add += x.frontier_add;
    experimental += x.experimental;
    translation += x.translation.has_value();
    EXPECT_TRUE(x.ready);
    EXPECT_FALSE(x.requires_engine || x.adapter) << x.run_id;
    EXPECT_EQ(card.base.size(), 1u) << x.run_id;
    ASSERT_TRUE(x.reviewed_license) << x.run_id;
    EXPECT_TRUE(x.reviewed_license->commercial_use);
    EXPECT_EQ(x.reviewed_license->spdx.has_value(),
              x.reviewed_license->id != "gemma" && x.reviewed_license->id != "Tencent-Hunyuan-Community");
    ++licences[x.reviewed_license->id];
    const auto& v = card.metadata_overrides.vision;
    if (!v) ++no_vision_key;
    if (v && std::holds_alternative<bool>(*v) && std::get<bool>(*v)) ++vision;
    std::set<std::string> types;
    const Base& base = card.base.front();
    for (const auto& s : base.sources) types.insert(s.type);
    for (const auto& c : base.components) {
      for (const auto& s : c.sources) types.insert(s.type);
    }
    std::string kind;
    for (const auto& t : types) kind += t + " ";
    ++source_kinds[kind];
  }
  EXPECT_EQ(params_default, 37u);
  EXPECT_EQ(frontier_add, 9u);
  EXPECT_EQ(experimental, 7u);
  EXPECT_EQ(translation, 6u);
  EXPECT_EQ(vision, 14u);
  EXPECT_EQ(no_vision_key, 2u);
  EXPECT_EQ(licences, (std::map<std::string, int>{
                          {"Apache-2.0", 40}, {"MIT", 15}, {"gemma", 6}, {"Tencent-Hunyuan-Community", 1}}));
  EXPECT_EQ(source_kinds, (std::map<std::string, int>{
                              {"huggingface modelscope ", 52}, {"modelscope ", 6}, {"huggingface ", 4}}));

  for (const ModelYaml& card : cards) {
    if (card.x_ardvex.run_id.starts_with("translategemma:")) {
      EXPECT_EQ(card.x_ardvex.provenance.source_trust,
                card.x_ardvex.run_id == "translategemma:27b-q4_k_m" ? "official" : "community");
    }
  }
}

TEST(ModelsCatalog, TranslationLanguages) {
  const auto& hy = entry("hy-mt2:7b-q4_k_m");
  const auto& tg = entry("translategemma:12b-q4_k_m");
  ASSERT_TRUE(hy.translation && tg.translation);
  EXPECT_EQ(hy.translation->langs.size(), 38u);
  EXPECT_EQ(tg.translation->langs.size(), 34u);
  EXPECT_EQ(hy.translation->prompt_zh,
            "把下面的文本翻译成<target_language>，不要额外解释。\n\n<source_text>");
  EXPECT_EQ(tg.translation->prompt_zh, hy.translation->prompt_zh);
  EXPECT_EQ(hy.translation->langs.back(), (TranslationLang{"yue", "粤语", "Cantonese"}));
  EXPECT_EQ(hy.translation->langs[18], (TranslationLang{"zh-Hant", "繁体中文", "Traditional Chinese"}));
  std::string order;
  for (const auto& l : tg.translation->langs) order += l.code + " ";
  EXPECT_EQ(order,
            "zh en fr pt es ja tr ru ar ko th it de vi ms id tl hi zh-Hant pl cs nl fa uk he bn ta te mr gu "
            "ur my km yue ");
}

TEST(ModelsCatalog, FilesOfBundlesAndOnnxModels) {
  struct Case {
    std::string_view run_id;
    std::size_t parts;
    std::size_t blobs;
    bool asr, ocr, diarization, punctuation, timestamps, aligner, biasing;
  };
  const Case cases[] = {
      {"qwen3-asr-plus:0.6b", 3, 13, false, false, true, false, false, true, true},
      {"qwen3-asr-plus:1.7b", 3, 13, false, false, true, false, false, true, true},
      {"firered-asr2-aed:large", 3, 16, true, false, true, true, true, false, false},
      {"pp-ocrv6:medium", 1, 3, false, true, false, false, false, false, false},
      {"qwen3-asr:1.7b-q8_0", 1, 2, false, false, false, false, false, false, true},
      {"gpt-oss:120b-mxfp4", 1, 3, false, false, false, false, false, false, false},
      {"glm-4.6:iq1_s", 1, 2, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const CatalogModel& m = entry(c.run_id);
    EXPECT_EQ(m.parts.size(), c.parts) << c.run_id;
    EXPECT_EQ(m.expected_blobs.size(), c.blobs) << c.run_id;
    EXPECT_EQ(variant_has_asr_blobs(m), c.asr) << c.run_id;
    EXPECT_EQ(variant_has_ocr_blobs(m), c.ocr) << c.run_id;
    EXPECT_EQ(variant_has_diarization_set(m), c.diarization) << c.run_id;
    EXPECT_EQ(variant_has_punctuation_set(m), c.punctuation) << c.run_id;
    EXPECT_EQ(variant_has_native_word_timestamps(m), c.timestamps) << c.run_id;
    EXPECT_EQ(variant_has_self_aligner(m), c.aligner) << c.run_id;
    EXPECT_EQ(variant_supports_biasing(m), c.biasing) << c.run_id;
  }
  // The two speech cards and the diarization set share files: same digests, counted once.
  const auto& plus = entry("qwen3-asr-plus:0.6b");
  std::uint64_t sum = 0;
  for (const auto& b : plus.expected_blobs) sum += b.size;
  EXPECT_EQ(variant_unique_blob_bytes(plus), sum);
  EXPECT_EQ(variant_quant_label(entry("glm-4.6:iq1_s")), "IQ1");
  EXPECT_EQ(variant_quant_label(entry("phi-4-mini:3.8b-q6_k")), "Q6");
}

TEST(ModelsCatalog, PlaceholdersAreMarkedAndReported) {
  for (const auto& m : builtin()) {
    bool placeholder = false;
    for (const auto& b : m.expected_blobs) placeholder |= is_placeholder_digest(b.sha256);
    for (const auto& s : m.sources) placeholder |= is_placeholder_repo(s.repo);
    const auto problem = catalog_placeholder_problem(m);
    EXPECT_EQ(problem.has_value(), placeholder) << m.id;
    if (problem) {
      EXPECT_NE(problem->find(m.id), std::string::npos);
    }
  }
}

TEST(ModelsCatalog, EnumeratedFamilyFiles) {
  const auto families = builtin_enumerated_families();
  ASSERT_EQ(families.size(), 8u);
  const std::vector<std::pair<std::string_view, std::size_t>> expected{
      {"gemma-4", 17},        {"granite-4.0", 16}, {"hy-mt2", 6},   {"minicpm5", 2},
      {"qwen3-embedding", 9}, {"qwen3-vl", 8},     {"qwen3.5", 32}, {"qwen3.6", 8}};
  std::set<std::string> curated;
  for (const auto& m : builtin()) curated.insert(format_family_variant_run_id(m));
  std::size_t rows = 0, overlaps = 0;
  for (std::size_t i = 0; i < families.size(); ++i) {
    EXPECT_EQ(families[i].family, expected[i].first);
    const auto doc = nlohmann::json::parse(families[i].json);
    EXPECT_EQ(doc.at("family"), expected[i].first);
    const auto& variants = doc.at("derivedVariants");
    EXPECT_EQ(variants.size(), expected[i].second) << families[i].family;
    const bool multimodal = expected[i].first == "gemma-4" || expected[i].first == "qwen3-vl" ||
                            expected[i].first.starts_with("qwen3.5") ||
                            expected[i].first.starts_with("qwen3.6");
    for (const auto& row : variants) {
      ++rows;
      const std::string id = row.at("id");
      EXPECT_EQ(id, std::string(expected[i].first) + ":" + row.at("variantId").get<std::string>());
      overlaps += curated.contains(id);
      EXPECT_EQ(row.at("multimodal"), multimodal) << id;
      EXPECT_EQ(row.at("sources").size(), 2u) << id;
      bool has_projector = false;
      for (const auto& blob : row.at("expectedBlobs")) {
        EXPECT_EQ(blob.at("sha256").get<std::string>().size(), 64u);
        EXPECT_GT(blob.at("size").get<std::uint64_t>(), 0u);
        has_projector |= blob.at("path") == "mmproj-F16.gguf";
      }
      EXPECT_EQ(has_projector, multimodal) << id;
    }
  }
  EXPECT_EQ(rows, 98u);
  EXPECT_EQ(overlaps, 12u);
  const auto hy = nlohmann::json::parse(families[2].json).at("derivedVariants").at(0).at("sources");
  EXPECT_EQ(hy.at(0).at("repo"), "Tencent-Hunyuan/Hy-MT2-1.8B-GGUF");
  EXPECT_EQ(hy.at(1).at("repo"), "tencent/Hy-MT2-1.8B-GGUF");
}

// The enumerated rows become further entries of their families; together with
// the curated entries the list must stay valid. Only the fields the list check
// reads are filled here.
TEST(ModelsCatalog, EnumeratedRowsJoinTheCuratedListCleanly) {
  std::vector<CatalogModel> list = builtin();
  std::set<std::string> taken;
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const auto& m : list) {
    taken.insert(lower(m.id));
    taken.insert(lower(format_family_variant_run_id(m)));
  }
  for (const auto& family : builtin_enumerated_families()) {
    const auto representative = std::find_if(list.begin(), list.end(), [&](const CatalogModel& m) {
      return m.family == family.family && !m.derived;
    });
    ASSERT_NE(representative, list.end()) << family.family;
    const CatalogModel rep = *representative;
    const auto doc = nlohmann::json::parse(family.json);
    for (const auto& row : doc.at("derivedVariants")) {
      CatalogModel m;
      m.family = std::string(family.family);
      m.variant = row.at("variantId").get<std::string>();
      m.tier = row.at("tier").get<std::string>();
      m.params = row.at("params").get<std::string>();
      m.id = m.family + "-" + m.variant;
      m.family_default = rep.family_default;
      m.ready = row.at("ready").get<bool>();
      m.derived = true;
      for (const auto& s : row.at("sources"))
        m.sources.push_back({s.at("provider").get<std::string>(), s.at("repo").get<std::string>()});
      std::uint64_t bytes = 0;
      for (const auto& b : row.at("expectedBlobs")) bytes += b.at("size").get<std::uint64_t>();
      m.min_mac_gb = min_mac_gb_for_size(bytes);
      if (taken.contains(lower(m.id)) || taken.contains(lower(format_family_variant_run_id(m)))) continue;
      list.push_back(std::move(m));
    }
  }
  EXPECT_EQ(list.size(), 148u);
  EXPECT_TRUE(validate_catalog_models(list));
  // The family shorthands still name the curated defaults.
  for (const auto& [text, run_id] :
       {std::pair{"qwen3.5", "qwen3.5:2b-q8_0"}, std::pair{"gemma-4", "gemma-4:e4b-ud-q4_k_xl"},
        std::pair{"qwen3.6:35b-a3b", "qwen3.6:35b-a3b-q8_0"}}) {
    const auto found = resolve_catalog_shorthand(list, text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(format_family_variant_run_id(list[*found]), run_id) << text;
  }
}

}  // namespace
}  // namespace ardvex::models
