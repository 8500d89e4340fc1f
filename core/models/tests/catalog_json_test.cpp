// The catalog document and enumerated family files as JSON: strict reading
// rules, defaults, the written form, and the expansion into catalog entries.
#include <gtest/gtest.h>

#include "ardvex/models/catalog_file.hpp"

namespace ardvex::models {
namespace {

const std::string kVariant =
    R"({"id":"2b-q8_0","tier":"2b","params":"2B","sources":[{"provider":"huggingface","repo":"o/r"}],)"
    R"("ggufInclude":["*Q8_0*.gguf"],"minMacGb":8,"ready":true)";

std::string document(const std::string& family_extra, const std::string& variant_extra,
                     const std::string& top_extra = "") {
  return R"({"version":54,"families":[{"id":"qwen3.5","capabilities":["chat"],"default":"2b-q8_0","note":"n")" +
         family_extra + R"(,"variants":[)" + kVariant + variant_extra + "}]}]" + top_extra + "}";
}

TEST(ModelsRegistryJson, CatalogDocumentRules) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: accepted; else a part of the message
  };
  const std::vector<Case> cases{
      {"plain", document("", ""), ""},
      {"vision",
       R"({"version":1,"families":[{"id":"f","capabilities":["vision"],"default":"d","note":"","variants":[]}]})",
       "unknown variant `vision`, expected one of `chat`, `code_agent`, `embed`, `ocr`, `asr`, `translate`"},
      {"Chat",
       R"({"version":1,"families":[{"id":"f","capabilities":["Chat"],"default":"d","note":"","variants":[]}]})",
       "unknown variant `Chat`"},
      {"no ready",
       R"({"version":1,"families":[{"id":"f","capabilities":[],"default":"d","note":"","variants":[)"
       R"({"id":"v","tier":"t","params":"p","sources":[],"ggufInclude":[],"minMacGb":8}]}]})",
       "missing field `ready`"},
      {"aliases null", document("", R"(,"aliases":null)"), "invalid type: null"},
      {"frontier null", document("", R"(,"frontier":null)"), ""},
      {"minMacGb 65535",
       document("", "").replace(document("", "").find("\"minMacGb\":8"), 12, "\"minMacGb\":65535"), ""},
      {"minMacGb 65536",
       document("", "").replace(document("", "").find("\"minMacGb\":8"), 12, "\"minMacGb\":65536"),
       "invalid value: integer `65536`, expected u16"},
      {"minMacGb text",
       document("", "").replace(document("", "").find("\"minMacGb\":8"), 12, "\"minMacGb\":\"8\""),
       "invalid type: string \"8\", expected u16"},
      {"minMacGb 8.0",
       document("", "").replace(document("", "").find("\"minMacGb\":8"), 12, "\"minMacGb\":8.0"),
       "invalid type: floating point `8.0`, expected u16"},
      {"no version", R"({"families":[]})", "missing field `version`"},
      {"two ids", R"({"version":1,"families":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {"paramsDefault null", document(R"(,"paramsDefault":null)", ""), "invalid type: null"},
      {"trailing", document("", "") + " x", "trailing characters"},
      {"array form", R"({"version":1,"families":[["f",["embed"],"d","n"]]})",
       "struct Family with 7 elements"},
      {"unknown keys", document(R"(,"extra":{"a":[1,{"b":null}]})", R"(,"quant":"Q8_0")"), ""},
      {"unit variant object",
       R"({"version":1,"families":[{"id":"f","capabilities":[{"ocr":null}],"default":"d","note":"","variants":[]}]})",
       ""},
      // 127 levels counting the document itself are allowed, skipped values included.
      {"126 deep",
       R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"version":1,"families":[]})", ""},
      {"127 deep",
       R"({"x":)" + std::string(127, '[') + std::string(127, ']') + R"(,"version":1,"families":[]})",
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_catalog_file(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.name << ": " << (parsed ? "" : parsed.error().context);
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_NE(parsed.error().context.find(c.error), std::string::npos)
          << c.name << ": " << parsed.error().context;
      EXPECT_NE(parsed.error().context.find(" at line "), std::string::npos) << c.name;
    }
  }
}

TEST(ModelsRegistryJson, DefaultsAndWrittenForm) {
  const auto parsed = parse_catalog_file(document("", R"(,"temperature":1)"));
  ASSERT_TRUE(parsed.has_value());
  const Variant& v = parsed->families[0].variants[0];
  EXPECT_FALSE(v.multimodal);
  EXPECT_TRUE(v.aliases.empty());
  EXPECT_TRUE(v.expected_blobs.empty());
  EXPECT_FALSE(v.frontier.has_value());
  EXPECT_TRUE(parsed->featured_tiers.empty());
  EXPECT_TRUE(parsed->families[0].params_default.all_absent());

  const auto with_params =
      parse_catalog_file(document(R"(,"paramsDefault":{"temperature":1,"topK":-5})", ""));
  ASSERT_TRUE(with_params.has_value()) << with_params.error().context;
  EXPECT_EQ(with_params->families[0].params_default.temperature, 1.0f);
  EXPECT_EQ(with_params->families[0].params_default.top_k, -5);

  CatalogFile file = *parsed;
  file.families[0].variants[0].expected_blobs.push_back({"m.gguf", std::string(64, 'a'), 3, {}, {}, {}, {}});
  const std::string json = catalog_file_to_json(file);
  EXPECT_NE(json.find(R"("translation":null)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("paramsDefault":{"nCtx":null,"enableThinking":null,"temperature":null,"topP":null,)"
                      R"("topK":null,"repeatLastN":null,"repeatPenalty":null,"maxOutputTokens":null})"),
            std::string::npos)
      << json;
  EXPECT_NE(
      json.find(R"("expectedBlobs":[{"path":"m.gguf","sha256":")" + std::string(64, 'a') + R"(","size":3}])"),
      std::string::npos)
      << json;
  EXPECT_EQ(json.find(' '), std::string::npos);
  EXPECT_TRUE(
      json.starts_with(R"({"version":54,"families":[{"id":"qwen3.5","capabilities":["chat"],"default")"));
  EXPECT_EQ(*parse_catalog_file(json), file);
}

TEST(ModelsRegistryJson, EnumeratedRows) {
  const std::string row =
      R"({"id":"x","variantId":"1b-q4_k_m","tier":"1b","params":"1B","quant":"Q4_K_M",)"
      R"("sizeBytes":5,"sources":[],"ggufInclude":[],"expectedBlobs":[],"derived":true,"ready":true})";
  auto parsed = parse_enumerated_manifest(R"({"family":"minicpm5","derivedVariants":[)" + row + "]}");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().context;
  EXPECT_FALSE(parsed->derived_variants[0].multimodal.has_value());
  std::string without_blobs = row;
  without_blobs.replace(without_blobs.find(R"("expectedBlobs":[],)"), 19, "");
  auto missing = parse_enumerated_manifest(R"({"family":"f","derivedVariants":[)" + without_blobs + "]}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().context.find("missing field `expectedBlobs`"), std::string::npos);
}

TEST(ModelsCatalogList, ExpansionOfADocument) {
  const std::string text =
      R"({"version":1,"featuredTiers":{"chat":[{"tier":"main","variant":"fam:a"},{"tier":"huge","variant":"fam:b"}],)"
      R"("whatever":[{"tier":"high","variant":"fam:b"}]},"families":[{"id":"fam","capabilities":[],"default":"b","note":"N",)"
      R"("variants":[{"id":"a","tier":"1b","params":"1B","sources":[{"provider":"modelscope","repo":"o/a"}],)"
      R"("ggufInclude":["a.gguf"],"minMacGb":8,"ready":true,"aliases":["First","Second"]},)"
      R"({"id":"b","tier":"2b","params":"2B","sources":[],"ggufInclude":[],"minMacGb":70,"ready":false,"frontier":true}]}]})";
  const auto file = parse_catalog_file(text);
  ASSERT_TRUE(file.has_value()) << file.error().context;
  const auto list = expand_catalog_file(*file);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "First");
  EXPECT_EQ(list[1].id, "fam-b");
  EXPECT_EQ(format_family_variant_run_id(list[1]), "fam:b");
  EXPECT_EQ(list[0].tasks, std::vector<Category>{Category::chat});
  EXPECT_EQ(list[0].category, Category::chat);
  EXPECT_EQ(list[0].featured_tier, MemoryTier::main);
  EXPECT_EQ(list[1].featured_tier, MemoryTier::high);  // "huge" is no tier and is skipped
  EXPECT_EQ(list[0].note, "N");
  EXPECT_EQ(list[0].family_default, "b");
  ASSERT_EQ(list[0].parts.size(), 1u);
  EXPECT_EQ(list[0].parts[0].include, std::vector<std::string>{"a.gguf"});
  EXPECT_EQ(list[1].frontier_flag, true);
  EXPECT_FALSE(list[1].frontier);  // decided later by the finalization
  EXPECT_FALSE(list[0].more_tier.has_value());
}

}  // namespace
}  // namespace ardvex::models
