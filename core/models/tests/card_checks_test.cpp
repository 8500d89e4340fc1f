// The checks a card must pass, the catalog entry made from it, and the
// consistency checks between a catalog document and its cards.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/model_card.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ExpectedBlob blob(std::string path, std::uint64_t size = 10, std::string sha = std::string(kDigest)) {
  ExpectedBlob b;
  b.path = std::move(path);
  b.sha256 = std::move(sha);
  b.size = size;
  return b;
}

Source source(std::string type = "modelscope", std::string user = "acme", std::string repo = "tiny",
              std::vector<std::string> include = {"*Q4*.gguf"}) {
  return Source{std::move(type), std::move(user), std::move(repo), std::nullopt, std::move(include)};
}

ModelYaml valid_card() {
  ModelYaml card;
  card.model = "acme/tiny";
  card.base.push_back(Base{"acme/tiny", {blob("tiny-Q4.gguf")}, {source(), source("huggingface")}, {}});
  card.x_ardvex.run_id = "fam:1b-q4";
  card.x_ardvex.revision = 1;
  card.x_ardvex.tasks = {Category::chat};
  card.x_ardvex.provenance = {"acme", "acme", "acme", "official"};
  card.x_ardvex.name = "Tiny";
  card.x_ardvex.note = "note";
  return card;
}

struct CheckCase {
  std::string name;
  std::function<void(ModelYaml&)> change;
  std::string field;  // empty: the card passes
  std::string reason;
};

TEST(ModelsCardChecks, FirstFailingFieldIsReported) {
  const CheckCase cases[] = {
      {"valid", [](ModelYaml&) {}, "", ""},
      {"upper-case family", [](ModelYaml& c) { c.x_ardvex.run_id = "Qwen:x"; }, "x-ardvex.runId",
       "须为 family:variant 形态"},
      {"slash-separated family", [](ModelYaml& c) { c.x_ardvex.run_id = "org/fam:v1"; }, "", ""},
      {"empty family piece", [](ModelYaml& c) { c.x_ardvex.run_id = "a//b:v"; }, "x-ardvex.runId",
       "须为 family:variant 形态"},
      {"dot family piece", [](ModelYaml& c) { c.x_ardvex.run_id = "./a:v"; }, "x-ardvex.runId",
       "须为 family:variant 形态"},
      {"no variant", [](ModelYaml& c) { c.x_ardvex.run_id = "a:"; }, "x-ardvex.runId",
       "须为 family:variant 形态"},
      {"upper-case variant", [](ModelYaml& c) { c.x_ardvex.run_id = "a:B"; }, "x-ardvex.runId",
       "须为 family:variant 形态"},
      {"no colon", [](ModelYaml& c) { c.x_ardvex.run_id = "fam"; }, "x-ardvex.runId",
       "须为 family:variant 形态"},
      {"no tasks", [](ModelYaml& c) { c.x_ardvex.tasks.clear(); }, "x-ardvex.tasks", "至少一个任务能力"},
      {"no candidates", [](ModelYaml& c) { c.base.clear(); }, "base", "至少一个候选"},
      {"blank key", [](ModelYaml& c) { c.base[0].key = " \t\u3000"; }, "base[0].key", "候选 key 不可空"},
      {"vision quoted true", [](ModelYaml& c) { c.metadata_overrides.vision = std::string("true"); },
       "metadataOverrides.vision", "字符串值只允许 \"mixed\""},
      {"fim text", [](ModelYaml& c) { c.metadata_overrides.fim = std::string("yes"); },
       "metadataOverrides.fim", "字符串值只允许 \"mixed\""},
      {"vision mixed", [](ModelYaml& c) { c.metadata_overrides.vision = std::string("mixed"); }, "", ""},
      {"second candidate with components",
       [](ModelYaml& c) {
         c.base.push_back(Base{"b", {}, {source()}, {Component{{blob("x.gguf")}, {source()}}}});
       },
       "base[1].components",
       "components 仅可在 base[0]（to_catalog_model 只取首候选·非首候选的 components 会被静默丢弃）"},
      {"bundle with top-level sources",
       [](ModelYaml& c) {
         c.base[0].components.push_back(Component{{blob("x.gguf")}, {source()}});
       },
       "base[0]", "components 与顶层 expectedBlobs/sources 二选一（bundle 用 components·单仓用顶层）"},
      {"component without blobs",
       [](ModelYaml& c) {
         c.base[0] = Base{"b", {}, {}, {Component{{blob("x.gguf")}, {source()}}, Component{{}, {source()}}}};
       },
       "base[0].components[1].expectedBlobs", "bundle 部件须 ≥1 blob"},
      {"same file name across components",
       [](ModelYaml& c) {
         c.base[0] = Base{
             "b",
             {},
             {},
             {Component{{blob("a/model.gguf")}, {source()}}, Component{{blob("b/model.gguf")}, {source()}}}};
       },
       "base[0].components[1].expectedBlobs", "blob basename 跨部件重复（装配落同一目录须唯一）"},
      {"same file name inside a component",
       [](ModelYaml& c) {
         c.base[0] = Base{"b", {}, {}, {Component{{blob("a/model.gguf"), blob("b/model.gguf")}, {source()}}}};
       },
       "base[0].components[0].expectedBlobs", "blob basename 跨部件重复（装配落同一目录须唯一）"},
      {"component without sources",
       [](ModelYaml& c) {
         c.base[0] = Base{"b", {}, {}, {Component{{blob("x.gguf")}, {}}}};
       },
       "base[0].components[0].sources", "须 ≥1 源"},
      {"same path twice", [](ModelYaml& c) { c.base[0].expected_blobs.push_back(blob("tiny-Q4.gguf")); },
       "base[0].expectedBlobs[1].path", "同组内 blob path 重复"},
      {"upper-case digest",
       [](ModelYaml& c) {
         c.base[0].expected_blobs[0].sha256 =
             "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
       },
       "", ""},
      {"63 digits", [](ModelYaml& c) { c.base[0].expected_blobs[0].sha256.pop_back(); },
       "base[0].expectedBlobs[0].sha256", "内容 digest 须为 64 位十六进制 sha256"},
      {"65 digits", [](ModelYaml& c) { c.base[0].expected_blobs[0].sha256 += "0"; },
       "base[0].expectedBlobs[0].sha256", "内容 digest 须为 64 位十六进制 sha256"},
      {"letter g", [](ModelYaml& c) { c.base[0].expected_blobs[0].sha256[5] = 'g'; },
       "base[0].expectedBlobs[0].sha256", "内容 digest 须为 64 位十六进制 sha256"},
      {"zero size", [](ModelYaml& c) { c.base[0].expected_blobs[0].size = 0; },
       "base[0].expectedBlobs[0].size", "blob size 不可为 0"},
      {"blank path before size",
       [](ModelYaml& c) {
         c.base[0].expected_blobs[0].path = "   ";
         c.base[0].expected_blobs[0].size = 0;
       },
       "base[0].expectedBlobs[0].path", "blob path 不可空"},
      {"no sources", [](ModelYaml& c) { c.base[0].sources.clear(); }, "base[0].sources", "须 ≥1 源"},
      {"no sources with an adapter",
       [](ModelYaml& c) {
         c.base[0].sources.clear();
         c.x_ardvex.adapter = Adapter{"base", {}, {}, {}};
       },
       "", ""},
      {"adapter blob",
       [](ModelYaml& c) {
         c.x_ardvex.adapter = Adapter{"base", {}, {}, {blob("a.gguf", 0)}};
       },
       "adapter.expectedBlobs[0].size", "blob size 不可为 0"},
      {"capitalised source type", [](ModelYaml& c) { c.base[0].sources[1].type = "HuggingFace"; },
       "base[0].sources[1].type", "source type 须 modelscope/huggingface/mirror"},
      {"mirror source", [](ModelYaml& c) { c.base[0].sources[1].type = "mirror"; }, "", ""},
      {"blank repo", [](ModelYaml& c) { c.base[0].sources[0].repo = " "; }, "base[0].sources[0]",
       "source user/repo 不可空"},
      {"blank publisher", [](ModelYaml& c) { c.x_ardvex.provenance.publisher = "\u3000"; },
       "x-ardvex.provenance.publisher", "不可空"},
      {"blank quantizer", [](ModelYaml& c) { c.x_ardvex.provenance.quantizer = ""; },
       "x-ardvex.provenance.quantizer", "不可空"},
      {"capitalised trust", [](ModelYaml& c) { c.x_ardvex.provenance.source_trust = "Official"; },
       "x-ardvex.provenance.sourceTrust", "须 official|community"},
      {"blank licence id",
       [](ModelYaml& c) {
         c.x_ardvex.reviewed_license = ReviewedLicense{" ", true, {}};
       },
       "x-ardvex.reviewedLicense.id", "许可 id 不可空"},
      {"blank engine",
       [](ModelYaml& c) {
         c.x_ardvex.requires_engine = RequiresEngine{"", {}};
       },
       "x-ardvex.requiresEngine.engine", "engine 不可空"},
  };
  for (const CheckCase& c : cases) {
    ModelYaml card = valid_card();
    c.change(card);
    const auto result = validate_card(card);
    if (c.field.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().display();
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, CardError::Kind::invalid) << c.name;
    EXPECT_EQ(result.error().field, c.field) << c.name;
    EXPECT_EQ(result.error().reason, c.reason) << c.name;
  }
}

TEST(ModelsCardChecks, ErrorTexts) {
  const ExpectedBlob files[] = {blob("a.onnx", 1, "xyz")};
  const auto result = check_expected_blobs(files, "files");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "model.yaml 字段 `files[0].sha256` 非法: 内容 digest 须为 64 位十六进制 sha256");
  EXPECT_EQ(result.error().debug(),
            "Invalid { field: \"files[0].sha256\", reason: \"内容 digest 须为 64 位十六进制 sha256\" }");
  const CardError parse = CardError::parse_error("bad \"key\"\\\n\tend\x01");
  EXPECT_EQ(parse.display(), "model.yaml 解析失败: bad \"key\"\\\n\tend\x01");
  EXPECT_EQ(parse.debug(), "Parse(\"bad \\\"key\\\"\\\\\\n\\tend\\u{1}\")");
  EXPECT_TRUE(check_expected_blobs({}, "files"));
}

TEST(ModelsCardChecks, CatalogEntryFromCard) {
  ModelYaml card = valid_card();
  card.x_ardvex.aliases = {"X-1"};
  card.metadata_overrides.params_strings = {"1B", "2B"};
  card.base[0].sources[1].include = {"ignored"};
  CatalogModel m = to_catalog_model(card, "1b-q4");
  EXPECT_EQ(m.id, "X-1");
  EXPECT_EQ(m.family, "fam");
  EXPECT_EQ(m.variant, "1b-q4");
  EXPECT_EQ(m.tier, "1b");
  EXPECT_EQ(m.family_default, "1b-q4");
  EXPECT_EQ(m.params, "1B");
  EXPECT_EQ(m.gguf_include, std::vector<std::string>{"*Q4*.gguf"});
  ASSERT_EQ(m.sources.size(), 2u);
  EXPECT_EQ(m.sources[0], (DownloadSource{"modelscope", "acme/tiny"}));
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].expected_blobs, card.base[0].expected_blobs);
  EXPECT_TRUE(m.ready);
  EXPECT_FALSE(m.multimodal || m.derived || m.frontier || m.featured_tier || m.more_tier);

  struct Case {
    std::string run_id;
    std::optional<BoolOrMixed> vision;
    std::string id, tier;
    bool multimodal;
  };
  const Case cases[] = {
      {"fam:1b-q4", true, "fam-1b-q4", "1b", true},
      {"hy-mt2:1.8b-q4_k_m", std::string("mixed"), "hy-mt2-1.8b-q4_k_m", "1.8b", false},
      {"hy3:iq1_m", false, "hy3-iq1_m", "iq1_m", false},
      {"org/fam:v1", std::nullopt, "org/fam-v1", "v1", false},
  };
  for (const Case& c : cases) {
    ModelYaml plain = valid_card();
    plain.x_ardvex.run_id = c.run_id;
    plain.metadata_overrides.vision = c.vision;
    plain.x_ardvex.tasks.clear();
    const CatalogModel e = to_catalog_model(plain, "");
    EXPECT_EQ(e.id, c.id) << c.run_id;
    EXPECT_EQ(e.tier, c.tier) << c.run_id;
    EXPECT_EQ(e.multimodal, c.multimodal) << c.run_id;
    EXPECT_EQ(e.tasks, std::vector<Category>{Category::chat});
    EXPECT_EQ(e.params, "");
  }

  ModelYaml bundle = valid_card();
  bundle.base[0] = Base{"b",
                        {},
                        {},
                        {Component{{blob("w.gguf")}, {source("modelscope", "a", "w", {"w.gguf"})}},
                         Component{{blob("p.onnx")}, {source("mirror", "b", "p", {"p.onnx"})}}}};
  bundle.base.push_back(Base{"later", {blob("never.gguf")}, {source()}, {}});
  const CatalogModel b = to_catalog_model(bundle, "x");
  ASSERT_EQ(b.parts.size(), 2u);
  EXPECT_EQ(b.gguf_include, (std::vector<std::string>{"w.gguf", "p.onnx"}));
  EXPECT_EQ(b.sources[1], (DownloadSource{"mirror", "b/p"}));
  ASSERT_EQ(b.expected_blobs.size(), 2u);
  EXPECT_EQ(b.expected_blobs[1].path, "p.onnx");
}

std::string card_text(std::string_view run_id, std::string_view extra = "") {
  return "model: acme/tiny\nbase:\n  - key: k\n    expectedBlobs:\n      - { path: w.gguf, sha256: " +
         std::string(kDigest) +
         ", size: 5 }\n    sources:\n      - { type: modelscope, user: acme, repo: tiny }\nx-ardvex:\n  "
         "runId: \"" +
         std::string(run_id) + "\"\n  revision: 1\n  tasks: [chat]\n  minMacGb: 8\n  name: n\n  note: n\n" +
         "  provenance: { publisher: a, packager: a, quantizer: a, sourceTrust: official }\n" +
         std::string(extra);
}

constexpr std::string_view kSmallCatalog = R"(version: 7
families:
  b:
    default: "b:x"
    members: ["b:x"]
    sortOrder: 2
  a:
    default: "a:2"
    members: ["a:1", "a:2"]
    sortOrder: 1
featured:
  chat:
    - { tier: main, variant: "a:2" }
    - { tier: best, variant: "a:1" }
moreTiers:
  chat:
    - { tier: high, variant: "b:x" }
)";

std::string small_catalog(std::string_view from = "", std::string_view to = "") {
  std::string text(kSmallCatalog);
  if (!from.empty()) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ModelsCatalog, BuildsEntriesFromDocumentAndCards) {
  const std::vector<std::string> cards{card_text("b:x"), card_text("a:2"),
                                       card_text("a:1", "  aliases: [First]\n")};
  const std::vector<std::string_view> views(cards.begin(), cards.end());
  auto models = build_catalog_models(small_catalog(), views);
  ASSERT_TRUE(models) << models.error().context;
  ASSERT_EQ(models->size(), 3u);
  EXPECT_EQ((*models)[0].id, "First");
  EXPECT_EQ((*models)[1].id, "a-2");
  EXPECT_EQ((*models)[2].id, "b-x");
  EXPECT_EQ((*models)[0].family_default, "2");
  EXPECT_FALSE((*models)[0].featured_tier);  // "best" marks nothing
  EXPECT_EQ((*models)[1].featured_tier, MemoryTier::main);
  EXPECT_EQ((*models)[2].more_tier, MemoryTier::high);
  EXPECT_EQ(catalog_document_version(small_catalog()), 7);
  EXPECT_EQ(catalog_document_version("version: [\n"), 0);

  // A later card with the same run id replaces the earlier one.
  const std::vector<std::string> twice{card_text("b:x"), card_text("a:2"), card_text("a:1"),
                                       card_text("a:1", "  aliases: [Second]\n")};
  const std::vector<std::string_view> twice_views(twice.begin(), twice.end());
  auto replaced = build_catalog_models(small_catalog(), twice_views);
  ASSERT_TRUE(replaced) << replaced.error().context;
  EXPECT_EQ((*replaced)[0].id, "Second");
}

TEST(ModelsCatalog, ConsistencyChecksFault) {
  struct Case {
    std::string name;
    std::string catalog;
    std::vector<std::string> cards;
    CatalogFault fault;
    std::string message;  // a part of the message
  };
  const std::vector<std::string> good{card_text("b:x"), card_text("a:2"), card_text("a:1")};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = good;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Case cases[] = {
      {"unreadable document", "version: [\n", good, CatalogFault::catalog_unreadable,
       "内置 catalog.yaml 解析失败: Parse(\""},
      {"missing version", small_catalog("version: 7\n", ""), good, CatalogFault::catalog_unreadable,
       "内置 catalog.yaml 解析失败: Parse(\"missing field `version`"},
      {"unreadable card", small_catalog(), with({"model: x\n"}), CatalogFault::card_unreadable,
       "内置 per-model YAML 解析失败: Parse(\"missing field `base`"},
      {"invalid card",
       small_catalog(),
       {card_text("b:x"), card_text("a:2", "  extra: 1\n"),
        card_text("a:1").replace(card_text("a:1").find("official"), 8, "Official")},
       CatalogFault::card_unreadable,
       "Parse(\"x-ardvex: unknown field `extra`"},
      {"checks",
       small_catalog(),
       {card_text("a:1").replace(card_text("a:1").find("official"), 8, "Official")},
       CatalogFault::card_unreadable,
       "内置 per-model YAML 解析失败: Invalid { field: \"x-ardvex.provenance.sourceTrust\", reason: \"须 "
       "official|community\" }"},
      {"member without card",
       small_catalog(),
       {card_text("b:x"), card_text("a:2")},
       CatalogFault::members_mismatch,
       "MODELS 与 catalog.yaml members 不一致（漏写/增删）\n  left: {\"a:2\", \"b:x\"}\n right: {\"a:1\", "
       "\"a:2\", \"b:x\"}"},
      {"card without member", small_catalog(), with({card_text("c:1")}), CatalogFault::members_mismatch,
       "MODELS 与 catalog.yaml members 不一致（漏写/增删）"},
      {"more-tier word", small_catalog("tier: high", "tier: best"), good, CatalogFault::more_tier_word,
       "moreTiers 档位串非法：best（须 entry/main/high）"},
      {"capitalised tier", small_catalog("tier: high", "tier: Main"), good, CatalogFault::more_tier_word,
       "moreTiers 档位串非法：Main（须 entry/main/high）"},
      {"not a member", small_catalog("variant: \"b:x\" }", "variant: \"b:y\" }"), good,
       CatalogFault::more_tier_not_member,
       "moreTiers 含非 member variant：b:y（more_tier 永不落任何模型·静默失效）"},
      {"also featured",
       small_catalog("{ tier: high, variant: \"b:x\" }", "{ tier: main, variant: \"a:2\" }"), good,
       CatalogFault::more_tier_featured,
       "moreTiers 与 featured 变体重叠：a:2（featured 走三列、更多区不显，编辑档失效）"},
      {"shared sortOrder", small_catalog("sortOrder: 2", "sortOrder: 1"), good,
       CatalogFault::sort_order_clash,
       "family a 与 b 的 sortOrder 撞（1）——须全局唯一，否则 builtin/catalog 展示序不确定"},
      {"default not a member", small_catalog("default: \"a:2\"", "default: \"a:3\""), good,
       CatalogFault::default_not_member, "family a 的 default a:3 不在 members 内"},
      {"member of another family", small_catalog("members: [\"b:x\"]", "members: [\"b:x\", \"c:1\"]"),
       with({card_text("c:1")}), CatalogFault::member_family, "member c:1 的 family 段 ≠ b"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> views(c.cards.begin(), c.cards.end());
    auto models = build_catalog_models(c.catalog, views);
    ASSERT_FALSE(models) << c.name;
    EXPECT_EQ(models.error().kind, c.fault) << c.name << ": " << models.error().context;
    EXPECT_NE(models.error().context.find(c.message), std::string::npos)
        << c.name << ": " << models.error().context;
  }
}

TEST(ModelsCatalog, FirstFailingCardInTableOrderIsReported) {
  // Enough cards that they are parsed on several threads.
  std::string members;
  std::vector<std::string> cards;
  for (int i = 0; i < 40; ++i) {
    const std::string run_id = "a:" + std::to_string(i);
    members += (i ? ", \"" : "\"") + run_id + "\"";
    cards.push_back(card_text(run_id));
  }
  cards[30] = card_text("a:30", "  late: 1\n");
  cards[5] = card_text("a:5", "  early: 1\n");
  const std::string catalog =
      "version: 1\nfamilies:\n  a:\n    default: \"a:0\"\n    members: [" + members + "]\n    sortOrder: 0\n";
  const std::vector<std::string_view> views(cards.begin(), cards.end());
  for (int run = 0; run < 5; ++run) {
    auto models = build_catalog_models(catalog, views);
    ASSERT_FALSE(models);
    EXPECT_NE(models.error().context.find("unknown field `early`"), std::string::npos)
        << models.error().context;
  }
  cards[5] = card_text("a:5");
  cards[30] = card_text("a:30");
  const std::vector<std::string_view> fixed(cards.begin(), cards.end());
  auto models = build_catalog_models(catalog, fixed);
  ASSERT_TRUE(models) << models.error().context;
  ASSERT_EQ(models->size(), 40u);
  EXPECT_EQ(models->back().variant, "39");
}

}  // namespace
}  // namespace ardvex::models
