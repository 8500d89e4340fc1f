// Reading model cards and catalog documents: the YAML dialect's rules for
// scalars, empty values, nulls, duplicate and unknown keys, aliases, nesting
// and positions, checked on a small card and catalog.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ardvex/models/model_card.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kCard = R"(model: acme-labs/Tiny-Chat-1B-GGUF
base:
  - key: acme-labs/Tiny-Chat-1B-GGUF
    expectedBlobs:
      - { path: tiny-chat-1b-Q4_K_M.gguf, sha256: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef, size: 812345678 }
    sources:
      - { type: modelscope, user: acme-labs, repo: Tiny-Chat-1B-GGUF, include: ['*Q4_K_M*.gguf'] }
      - { type: huggingface, user: acme-labs, repo: Tiny-Chat-1B-GGUF, include: ['*Q4_K_M*.gguf'] }
metadataOverrides:
  paramsStrings: [1B]
  vision: false
x-ardvex:
  runId: tiny-chat:1b-q4_k_m
  revision: 1
  tasks: [chat]
  minMacGb: 8
  name: Tiny-Chat
  note: A small chat model for everyday questions.
  provenance: { publisher: acme-labs, packager: acme-labs, quantizer: acme-labs, sourceTrust: official }
  reviewedLicense: { id: Apache-2.0, commercialUse: true, spdx: Apache-2.0 }
  aliases: [Tiny-Chat-1B]
  paramsDefault: { temperature: 0.7, topP: 0.95 }
)";

// kCard with one piece of text replaced; the piece must be there.
std::string card_with(std::string_view from, std::string_view to) {
  std::string text(kCard);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string parse_error(const std::string& text) {
  auto card = parse_model_yaml(text);
  if (card) return "<parsed>";
  EXPECT_EQ(card.error().kind, CardError::Kind::parse);
  return card.error().text;
}

TEST(ModelsCardReader, ReadsTheSampleCard) {
  auto card = parse_model_yaml(kCard);
  ASSERT_TRUE(card) << card.error().display();
  EXPECT_EQ(card->model, "acme-labs/Tiny-Chat-1B-GGUF");
  ASSERT_EQ(card->base.size(), 1u);
  const Base& base = card->base[0];
  ASSERT_EQ(base.expected_blobs.size(), 1u);
  EXPECT_EQ(base.expected_blobs[0].size, 812345678u);
  EXPECT_FALSE(base.expected_blobs[0].consumer);
  ASSERT_EQ(base.sources.size(), 2u);
  EXPECT_EQ(base.sources[1].type, "huggingface");
  EXPECT_EQ(base.sources[0].include, std::vector<std::string>{"*Q4_K_M*.gguf"});
  EXPECT_TRUE(base.components.empty());
  EXPECT_EQ(card->metadata_overrides.vision, std::optional<BoolOrMixed>(false));
  const Xardvex& x = card->x_ardvex;
  EXPECT_EQ(x.run_id, "tiny-chat:1b-q4_k_m");
  EXPECT_EQ(x.revision, 1u);
  EXPECT_EQ(x.tasks, std::vector<Category>{Category::chat});
  EXPECT_EQ(x.min_mac_gb, 8);
  EXPECT_TRUE(x.ready);
  EXPECT_FALSE(x.companion || x.frontier_add || x.experimental);
  EXPECT_EQ(x.reviewed_license, (ReviewedLicense{"Apache-2.0", true, "Apache-2.0"}));
  EXPECT_EQ(x.params_default.temperature, 0.7f);
  EXPECT_EQ(x.params_default.top_p, 0.95f);
  EXPECT_FALSE(x.params_default.top_k);
}

TEST(ModelsCardReader, RefusesWithTheReadersMessages) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // a part of the message
  };
  const Case cases[] = {
      {"empty text", "", "EOF while parsing a value"},
      {"second document", std::string(kCard) + "---\nmodel: x\n", "more than one document"},
      {"x-ardvex without value", card_with("x-ardvex:\n", "x-ardvex:\nignored:\n"),
       "x-ardvex: missing field `runId`"},
      {"no x-ardvex", std::string(kCard.substr(0, kCard.find("x-ardvex:"))), "missing field `x-ardvex`"},
      {"no base", card_with("base:\n  - key", "other:\n  - key"), "missing field `base`"},
      {"unknown key in x-ardvex", card_with("  revision: 1\n", "  revision: 1\n  colour: red\n"),
       "x-ardvex: unknown field `colour`, expected one of `runId`, `revision`, `tasks`, `provenance`, "
       "`name`, `note`, "
       "`system`, `template`, `requiresEngine`, `reviewedLicense`, `licenseHints`, `adapter`, `translation`, "
       "`paramsDefault`, `aliases`, `minMacGb`, `ready`, `companion`, `enhances`, `frontierAdd`, "
       "`experimental`"},
      {"quoted revision", card_with("revision: 1", "revision: \"2\""),
       "x-ardvex.revision: invalid type: string \"2\", expected u32 at line 14 column 13"},
      {"minMacGb out of range", card_with("minMacGb: 8", "minMacGb: 70000"),
       "x-ardvex.minMacGb: invalid value: integer `70000`, expected u16"},
      {"size beyond 64 bits", card_with("size: 812345678", "size: 99999999999999999999"),
       "invalid value: integer `99999999999999999999`, expected u64"},
      {"hex revision beyond 32 bits", card_with("revision: 1", "revision: 0x100000000"),
       "invalid value: integer `4294967296`, expected u32"},
      {"aliased value out of range",
       "config: &big 99999999999999999999\n" + card_with("minMacGb: 8", "minMacGb: *big"),
       "x-ardvex.minMacGb: invalid value: integer `99999999999999999999`, expected u16"},
      {"root sequence", "- model: x\n",
       "invalid type: sequence, expected struct ModelYaml at line 1 column 1"},
      {"root null", "~\n", "invalid type: unit value, expected struct ModelYaml"},
      {"empty document", "---\n", "missing field `model`"},
      {"minMacGb with a leading zero", card_with("minMacGb: 8", "minMacGb: 012"),
       "invalid type: string \"012\", expected u16"},
      {"negative nCtx", card_with("{ temperature: 0.7,", "{ nCtx: -1, temperature: 0.7,"),
       "x-ardvex.paramsDefault.nCtx: invalid value: integer `-1`, expected u32"},
      {"null include",
       card_with("include: ['*Q4_K_M*.gguf'] }\n      - { type: huggingface",
                 "include: ~ }\n      - { type: huggingface"),
       "base[0].sources[0].include: invalid type: unit value, expected a sequence"},
      {"null metadataOverrides",
       card_with("metadataOverrides:\n  paramsStrings: [1B]\n  vision: false\n", "metadataOverrides: ~\n"),
       "invalid type: unit value, expected struct MetadataOverrides"},
      {"null paramsDefault", card_with("paramsDefault: { temperature: 0.7, topP: 0.95 }", "paramsDefault: ~"),
       "expected struct ModelParams"},
      {"sequence for a record", card_with("provenance: {", "provenance: [a]\n  other: {"),
       "x-ardvex.provenance: invalid type: sequence, expected struct Provenance"},
      {"vision as a number", card_with("vision: false", "vision: 1"),
       "data did not match any variant of untagged enum BoolOrMixed"},
      {"vision as a list", card_with("vision: false", "vision: [true]"),
       "data did not match any variant of untagged enum BoolOrMixed"},
      {"capitalised task", card_with("tasks: [chat]", "tasks: [Chat]"),
       "x-ardvex.tasks[0]: unknown variant `Chat`, expected one of `chat`, `code_agent`, `embed`, `ocr`, "
       "`asr`, `translate`"},
      {"unknown consumer", card_with("size: 812345678 }", "size: 812345678, consumer: llamacpp }"),
       "unknown variant `llamacpp`, expected one of `llamacpp-weights`, `llamacpp-mmproj`"},
      {"runId twice", card_with("  revision: 1\n", "  revision: 1\n  runId: other:v\n"),
       "x-ardvex: duplicate field `runId` at line 15 column 3"},
      {"blob size twice", card_with("size: 812345678 }", "size: 812345678, size: 1 }"),
       "duplicate field `size`"},
      {"commercialUse yes", card_with("commercialUse: true", "commercialUse: yes"),
       "invalid type: string \"yes\", expected a boolean"},
      {"quoted boolean", card_with("  minMacGb: 8\n", "  minMacGb: 8\n  ready: \"true\"\n"),
       "invalid type: string \"true\", expected a boolean"},
      {"quoted temperature", card_with("temperature: 0.7", "temperature: \"0.7\""), "expected f32"},
      {"syntax error", card_with("tasks: [chat]", "tasks: [chat"), "at line"},
      {"duplicate key inside a kept value", card_with("model: acme", "config: {a: 1, a: 2}\nmodel: acme"),
       "config: duplicate entry with key \"a\""},
  };
  for (const Case& c : cases) {
    const std::string error = parse_error(c.text);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
  }
}

TEST(ModelsCardReader, ReadsScalarsByTheCoreSchema) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(const ModelYaml&)> check;
  };
  const Case cases[] = {
      {"hex revision", card_with("revision: 1", "revision: 0x10"),
       [](const ModelYaml& m) { EXPECT_EQ(m.x_ardvex.revision, 16u); }},
      {"integer temperature", card_with("temperature: 0.7", "temperature: 1"),
       [](const ModelYaml& m) { EXPECT_EQ(m.x_ardvex.params_default.temperature, 1.0f); }},
      {"negative topK", card_with("topP: 0.95 }", "topP: 0.95, topK: -1 }"),
       [](const ModelYaml& m) { EXPECT_EQ(m.x_ardvex.params_default.top_k, -1); }},
      {"numeric name", card_with("name: Tiny-Chat", "name: 2026"),
       [](const ModelYaml& m) { EXPECT_EQ(m.x_ardvex.name, "2026"); }},
      {"tilde name", card_with("name: Tiny-Chat", "name: ~"),
       [](const ModelYaml& m) { EXPECT_EQ(m.x_ardvex.name, "~"); }},
      {"tilde commit",
       card_with("repo: Tiny-Chat-1B-GGUF, include", "repo: Tiny-Chat-1B-GGUF, commit: ~, include"),
       [](const ModelYaml& m) { EXPECT_FALSE(m.base[0].sources[0].commit); }},
      {"quoted commit",
       card_with("repo: Tiny-Chat-1B-GGUF, include", "repo: Tiny-Chat-1B-GGUF, commit: 'abc', include"),
       [](const ModelYaml& m) { EXPECT_EQ(m.base[0].sources[0].commit, "abc"); }},
      {"empty include",
       card_with("include: ['*Q4_K_M*.gguf'] }\n      - { type: huggingface",
                 "include: }\n      - { type: huggingface"),
       [](const ModelYaml& m) { EXPECT_TRUE(m.base[0].sources[0].include.empty()); }},
      {"empty metadataOverrides",
       card_with("metadataOverrides:\n  paramsStrings: [1B]\n  vision: false\n", "metadataOverrides:\n"),
       [](const ModelYaml& m) {
         EXPECT_FALSE(m.metadata_overrides.vision);
         EXPECT_TRUE(m.metadata_overrides.params_strings.empty());
       }},
      {"empty paramsDefault", card_with("paramsDefault: { temperature: 0.7, topP: 0.95 }", "paramsDefault:"),
       [](const ModelYaml& m) { EXPECT_TRUE(m.x_ardvex.params_default.all_absent()); }},
      {"null translation and adapter",
       card_with("  minMacGb: 8\n", "  minMacGb: 8\n  translation: ~\n  adapter: null\n"),
       [](const ModelYaml& m) { EXPECT_FALSE(m.x_ardvex.translation || m.x_ardvex.adapter); }},
      {"plain mixed", card_with("vision: false", "vision: mixed"),
       [](const ModelYaml& m) {
         EXPECT_EQ(m.metadata_overrides.vision, std::optional<BoolOrMixed>("mixed"));
       }},
      {"quoted yes", card_with("vision: false", "vision: \"yes\""),
       [](const ModelYaml& m) { EXPECT_EQ(m.metadata_overrides.vision, std::optional<BoolOrMixed>("yes")); }},
      {"quoted true is text", card_with("vision: false", "vision: 'true'"),
       [](const ModelYaml& m) {
         EXPECT_EQ(m.metadata_overrides.vision, std::optional<BoolOrMixed>("true"));
       }},
      {"plain TRUE", card_with("vision: false", "vision: TRUE"),
       [](const ModelYaml& m) { EXPECT_EQ(m.metadata_overrides.vision, std::optional<BoolOrMixed>(true)); }},
      {"empty vision", card_with("vision: false", "vision:"),
       [](const ModelYaml& m) { EXPECT_FALSE(m.metadata_overrides.vision); }},
      {"empty base",
       card_with("base:\n  - key: acme-labs/Tiny-Chat-1B-GGUF\n", "base:\nskipped:\n  - key: x\n"),
       [](const ModelYaml& m) { EXPECT_TRUE(m.base.empty()); }},
      {"spdx tilde", card_with("spdx: Apache-2.0", "spdx: ~"),
       [](const ModelYaml& m) { EXPECT_FALSE(m.x_ardvex.reviewed_license->spdx); }},
      {"unknown keys skipped outside x-ardvex",
       card_with("size: 812345678 }", "size: 812345678, extra: {deep: [1, {x: y}]} }\n    weight: 3"),
       [](const ModelYaml& m) { EXPECT_EQ(m.base[0].expected_blobs[0].size, 812345678u); }},
      {"unknown top-level key with a deep mapping",
       "extra:\n  a: {b: [c, {d: e}]}\n  a2: 1\n" + std::string(kCard),
       [](const ModelYaml& m) { EXPECT_EQ(m.model, "acme-labs/Tiny-Chat-1B-GGUF"); }},
      {"unknown key in metadataOverrides", card_with("vision: false", "vision: false\n  future: {x: 1}"),
       [](const ModelYaml& m) {
         EXPECT_EQ(m.metadata_overrides.params_strings, std::vector<std::string>{"1B"});
       }},
      {"comments ignored", "# a comment\n" + card_with("  revision: 1\n", "  # note\n  revision: 1 # why\n"),
       [](const ModelYaml& m) { EXPECT_EQ(m.x_ardvex.revision, 1u); }},
      {"alias of a source", card_with("      - { type: modelscope,", "      - &ms { type: modelscope,") + "",
       [](const ModelYaml& m) { EXPECT_EQ(m.base[0].sources.size(), 2u); }},
      {"kept values",
       card_with("model: acme", "config: {n: 3, list: [a, 1.5, true, ~]}\nsuggestions: x\nmodel: acme"),
       [](const ModelYaml& m) {
         ASSERT_TRUE(m.config);
         EXPECT_EQ(m.config->kind, YamlValue::Kind::mapping);
         ASSERT_EQ(m.config->items.size(), 4u);
         EXPECT_EQ(m.config->items[1].kind, YamlValue::Kind::integer);
         const auto& list = m.config->items[3].items;
         ASSERT_EQ(list.size(), 4u);
         EXPECT_EQ(list[0].kind, YamlValue::Kind::string);
         EXPECT_EQ(list[1].kind, YamlValue::Kind::real);
         EXPECT_EQ(list[2].kind, YamlValue::Kind::boolean);
         EXPECT_EQ(list[3].kind, YamlValue::Kind::null);
         EXPECT_EQ(m.suggestions->text, "x");
       }},
  };
  for (const Case& c : cases) {
    auto card = parse_model_yaml(c.text);
    ASSERT_TRUE(card) << c.name << ": " << card.error().text;
    c.check(*card);
  }
}

// The event stream reports "~" and an empty value alike; lists tell them apart.
TEST(ModelsCardReader, EmptyValueIsNotANull) {
  const std::string block_source =
      "      - type: modelscope\n        user: acme-labs\n        repo: Tiny-Chat-1B-GGUF\n        "
      "include:%s\n";
  auto with_include = [&](std::string_view include) {
    std::string source = block_source;
    source.replace(source.find("%s"), 2, include);
    return card_with(
        "      - { type: modelscope, user: acme-labs, repo: Tiny-Chat-1B-GGUF, include: ['*Q4_K_M*.gguf'] "
        "}\n",
        source);
  };
  struct Case {
    std::string name;
    std::string include;
    bool parses;
  };
  const Case cases[] = {
      {"empty, then a key named null", "\n        null: 1", true},
      {"empty, then a key starting with null", "\n        nullable: 1", true},
      {"empty, then a key named ~", "\n        ~: 1", true},
      {"empty at the end of the mapping", "", true},
      {"tilde", " ~", false},
      {"null", " null", false},
      {"NULL on the next line", "\n          NULL", false},
      {"flow empty", " []", true},
  };
  for (const Case& c : cases) {
    auto card = parse_model_yaml(with_include(c.include));
    EXPECT_EQ(card.has_value(), c.parses) << c.name << ": " << (card ? "" : card.error().text);
    if (card) {
      EXPECT_TRUE(card->base[0].sources[0].include.empty()) << c.name;
    }
  }
}

TEST(ModelsCardReader, FollowsAliasesWithinLimits) {
  const std::string reused = card_with(
      "      - { type: huggingface, user: acme-labs, repo: Tiny-Chat-1B-GGUF, include: ['*Q4_K_M*.gguf'] }",
      "      - *first");
  const std::string anchored = [&] {
    std::string t = reused;
    t.replace(t.find("      - { type: modelscope,"), 27, "      - &first { type: modelscope,");
    return t;
  }();
  auto card = parse_model_yaml(anchored);
  ASSERT_TRUE(card) << card.error().text;
  ASSERT_EQ(card->base[0].sources.size(), 2u);
  EXPECT_EQ(card->base[0].sources[1].type, "modelscope");
  EXPECT_EQ(card->base[0].sources[1].include, card->base[0].sources[0].include);

  // Each level doubles the aliases followed when the kept value is expanded.
  std::string laughs = "config:\n  l0: &l0 [a, a]\n";
  for (int i = 1; i <= 24; ++i) {
    laughs += "  l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) +
              ", *l" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_NE(parse_error(laughs + std::string(kCard)).find("repetition limit exceeded"), std::string::npos);
}

TEST(ModelsCardReader, MalformedTextsAreErrorsNotCrashes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"{", "at line"},
      {"[", "at line"},
      {"a: b: c\n", "at line"},
      {"model: *nowhere\n", "at line"},
      {"config: &a [*a]\n" + std::string(kCard), "limit exceeded"},
      {"model: \"\\xff\"\n", "at line"},
  };
  for (const Case& c : cases) {
    const std::string error = parse_error(c.text);
    EXPECT_NE(error, "<parsed>") << c.text;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << ": " << error;
  }
}

TEST(ModelsCardReader, LimitsNestingTo128Levels) {
  // The card's top mapping is the first level; config adds one per bracket.
  auto nested = [](int depth) {
    return "config: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
  };
  EXPECT_EQ(parse_error(nested(127) + std::string(kCard)), "<parsed>");
  EXPECT_NE(parse_error(nested(128) + std::string(kCard)).find("recursion limit exceeded"),
            std::string::npos);
}

constexpr std::string_view kCatalog = R"(# change log
version: 54
trustedOrgs: [a, b]
families:
  fam:
    default: fam:v1
    members: [fam:v1, fam:v2]
    sortOrder: 3
    enumerate: { provider: modelscope, repos: [x/y] }
  other:
    default: other:v
    members:
      - other:v
    sortOrder: -1
featured:
  chat:
    - { tier: main, variant: fam:v1, note: extra }
moreTiers:
  chat:
    - { tier: high, variant: fam:v2 }
)";

std::string catalog_with(std::string_view from, std::string_view to) {
  std::string text(kCatalog);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ModelsCatalogReader, ReadsTheDocument) {
  auto catalog = parse_catalog_yaml(kCatalog);
  ASSERT_TRUE(catalog) << catalog.error().text;
  EXPECT_EQ(catalog->version, 54);
  ASSERT_EQ(catalog->families.size(), 2u);
  EXPECT_EQ(catalog->families.at("fam").members, (std::vector<std::string>{"fam:v1", "fam:v2"}));
  EXPECT_EQ(catalog->families.at("other").sort_order, -1);
  ASSERT_EQ(catalog->featured.at("chat").size(), 1u);
  EXPECT_EQ(catalog->featured.at("chat")[0].tier, "main");
  EXPECT_EQ(catalog->more_tiers.at("chat")[0].variant, "fam:v2");
}

TEST(ModelsCatalogReader, RulesOfTheDocument) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: must parse
    std::function<void(const CatalogYaml&)> check;
  };
  const Case cases[] = {
      {"no sortOrder", catalog_with("    sortOrder: 3\n", ""), "families.fam: missing field `sortOrder`", {}},
      {"no default nor members",
       catalog_with("    default: fam:v1\n    members: [fam:v1, fam:v2]\n", ""),
       "missing field `default`",
       {}},
      {"family without value",
       catalog_with("  other:\n    default: other:v\n    members:\n      - other:v\n    sortOrder: -1\n",
                    "  other:\n"),
       "families.other: missing field `default`",
       {}},
      {"sortOrder out of range",
       catalog_with("sortOrder: 3", "sortOrder: 2147483648"),
       "invalid value: integer `2147483648`, expected i32",
       {}},
      {"quoted sortOrder",
       catalog_with("sortOrder: 3", "sortOrder: '3'"),
       "invalid type: string \"3\", expected i32",
       {}},
      {"no version", catalog_with("version: 54\n", ""), "missing field `version`", {}},
      {"tier twice",
       catalog_with("{ tier: main, variant", "{ tier: main, tier: high, variant"),
       "featured.chat[0]: duplicate field `tier`",
       {}},
      {"null featured",
       catalog_with("featured:\n  chat:\n    - { tier: main, variant: fam:v1, note: extra }\n",
                    "featured: ~\n"),
       "invalid type: unit value, expected a map",
       {}},
      {"hex sortOrder", catalog_with("sortOrder: 3", "sortOrder: 0x10"), "",
       [](const CatalogYaml& c) { EXPECT_EQ(c.families.at("fam").sort_order, 16); }},
      {"no featured nor moreTiers", std::string(kCatalog.substr(0, kCatalog.find("featured:"))), "",
       [](const CatalogYaml& c) { EXPECT_TRUE(c.featured.empty() && c.more_tiers.empty()); }},
      {"empty members", catalog_with("members: [fam:v1, fam:v2]", "members:"), "",
       [](const CatalogYaml& c) { EXPECT_TRUE(c.families.at("fam").members.empty()); }},
      {"repeated family name replaces", catalog_with("  other:\n", "  fam:\n"), "",
       [](const CatalogYaml& c) {
         ASSERT_EQ(c.families.size(), 1u);
         EXPECT_EQ(c.families.at("fam").default_run_id, "other:v");
       }},
      {"featured under any key", catalog_with("featured:\n  chat:", "featured:\n  vision:"), "",
       [](const CatalogYaml& c) { EXPECT_EQ(c.featured.at("vision").size(), 1u); }},
      {"family reused by alias",
       [] {
         std::string t = catalog_with("  fam:\n    default", "  fam: &f\n    default");
         return t.insert(t.find("featured:"), "  copy: *f\n");
       }(),
       "",
       [](const CatalogYaml& c) {
         ASSERT_TRUE(c.families.contains("copy"));
         EXPECT_EQ(c.families.at("copy").members, c.families.at("fam").members);
         EXPECT_EQ(c.families.at("copy").sort_order, 3);
       }},
  };
  for (const Case& c : cases) {
    auto catalog = parse_catalog_yaml(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(catalog) << c.name << ": " << catalog.error().text;
      c.check(*catalog);
    } else {
      ASSERT_FALSE(catalog) << c.name;
      EXPECT_NE(catalog.error().text.find(c.error), std::string::npos)
          << c.name << ": " << catalog.error().text;
    }
  }
}

}  // namespace
}  // namespace ardvex::models
