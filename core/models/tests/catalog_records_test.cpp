// Catalog records and entries: enumeration spellings, expected files and
// their media types, ids and names, shorthands, list validation, and the
// predicates asked of an entry.
#include <gtest/gtest.h>

#include <string>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"

namespace ardvex::models {
namespace {

TEST(ModelsRecords, EnumerationSpellings) {
  EXPECT_EQ(parse_model_category("code_agent"), Category::code_agent);
  EXPECT_EQ(static_cast<int>(*parse_model_category("code_agent")), 1);
  EXPECT_FALSE(parse_model_category("code-agent"));
  EXPECT_FALSE(parse_model_category("Chat"));
  EXPECT_FALSE(parse_model_category(""));
  EXPECT_EQ(parse_memory_tier("high"), MemoryTier::high);
  EXPECT_FALSE(parse_memory_tier("High"));
  EXPECT_EQ(parse_consumer("onnx-punc-dict"), Consumer::onnx_punc_dict);
  EXPECT_EQ(consumer_names().size(), 16u);
  EXPECT_EQ(parse_necessity("recommended"), Necessity::recommended);
  for (std::size_t i = 0; i < category_names().size(); ++i) {
    EXPECT_EQ(category_name(*parse_model_category(category_names()[i])), category_names()[i]);
  }
}

TEST(ModelsRecords, ExpectedBlobFileNamesAndMediaTypes) {
  struct Case {
    std::string path;
    std::optional<Consumer> consumer;
    std::optional<std::string> role;
    std::string file_name;
    std::string media_type;
    bool projector;
  };
  const Case cases[] = {
      {"mmproj-F16.gguf",
       Consumer::llamacpp_weights,
       {},
       "mmproj-F16.gguf",
       "application/vnd.ardvex.weights",
       false},
      {"mmproj-F16.gguf", {}, {}, "mmproj-F16.gguf", "application/vnd.ardvex.mmproj", true},
      {"x/aligner-head.bin",
       {},
       "aligner-head",
       "aligner-head.bin",
       "application/vnd.ardvex.aligner-head",
       false},
      {"x/aligner-tail.gguf",
       {},
       "aligner-tail",
       "aligner-tail.gguf",
       "application/vnd.ardvex.weights",
       false},
      {"ctc.onnx", Consumer::onnx_asr_ctc, "aligner-backbone", "ctc.onnx",
       "application/vnd.ardvex.onnx-asr-ctc", false},
      {"a/b\\c.onnx",
       Consumer::onnx_punc_tokenizer,
       {},
       "c.onnx",
       "application/vnd.ardvex.onnx-punc-tokenizer",
       false},
      {"dir/", {}, {}, "", "application/vnd.ardvex.weights", false},
      {"MMPROJ.gguf", {}, "Aligner-Head", "MMPROJ.gguf", "application/vnd.ardvex.weights", false},
      {"w.gguf", Consumer::llamacpp_mmproj, {}, "w.gguf", "application/vnd.ardvex.mmproj", true},
  };
  for (const Case& c : cases) {
    ExpectedBlob b;
    b.path = c.path;
    b.consumer = c.consumer;
    b.role = c.role;
    EXPECT_EQ(expected_blob_file_name(b), c.file_name) << c.path;
    EXPECT_EQ(expected_blob_media_type(b), c.media_type) << c.path;
    EXPECT_EQ(expected_blob_is_projector(b), c.projector) << c.path;
  }
  EXPECT_EQ(parse_aligner_role("aligner-mmproj"), AlignerRole::projector);
  EXPECT_FALSE(parse_aligner_role("Aligner-Head"));
}

CatalogModel model(std::string id, std::string family, std::string variant, std::string tier,
                   std::vector<std::string> aliases = {}) {
  CatalogModel m;
  m.id = std::move(id);
  m.family = std::move(family);
  m.variant = std::move(variant);
  m.tier = std::move(tier);
  m.aliases = std::move(aliases);
  m.ready = true;
  m.sources = {{"modelscope", "org/repo"}};
  return m;
}

TEST(ModelsRecords, ModelNamesAndMatching) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {{"Qwen3.5-2B", true},
                        {"", false},
                        {"a/b", false},
                        {"a\\b", false},
                        {"a:b", false},
                        {".hidden", false},
                        {"/abs", false},
                        {std::string(128, 'x'), true},
                        {std::string(129, 'x'), false}};
  for (const Case& c : cases) EXPECT_EQ(is_valid_model_name(c.name), c.valid) << c.name;

  const CatalogModel m = model("Qwen3.5-2B", "qwen3.5", "2b-q8_0", "2b", {"q2"});
  EXPECT_EQ(format_family_variant_run_id(m), "qwen3.5:2b-q8_0");
  EXPECT_TRUE(catalog_model_matches(m, "qwen3.5-2b"));
  EXPECT_TRUE(catalog_model_matches(m, "QWEN3.5:2B-Q8_0"));
  EXPECT_TRUE(catalog_model_matches(m, "Q2"));
  EXPECT_FALSE(catalog_model_matches(m, "qwen3.5"));
  // Near misses of "family:variant": each part must match whole.
  for (const char* text : {"qwen3.5:", ":2b-q8_0", "qwen3.5:2b-q8", "qwen3.5:2b-q8_0x", "qwen3.:52b-q8_0",
                           "qwen3.5-2b-q8_0", "qwen3.52b-q8_0:", "qwen3.5;2b-q8_0"}) {
    EXPECT_FALSE(catalog_model_matches(m, text)) << text;
  }
}

TEST(ModelsRecords, ShorthandsPreferTheFamilyDefault) {
  std::vector<CatalogModel> list{model("a", "fam", "9b-q4", "9b"), model("b", "fam", "2b-q8", "2b"),
                                 model("c", "fam", "9b-q8", "9b"), model("d", "other", "x", "x")};
  for (auto& m : list) m.family_default = m.family == "fam" ? "9b-q8" : "";
  struct Case {
    std::string text;
    std::optional<std::size_t> found;
  };
  const Case cases[] = {{"fam", 2},
                        {"FAM:9B", 2},
                        {"fam:2b", 1},
                        {"fam:3b", std::nullopt},
                        {"other", 3},
                        {"none", std::nullopt},
                        {"fam:9b:x", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(resolve_catalog_shorthand(list, c.text), c.found) << c.text;
}

TEST(ModelsRecords, ListValidation) {
  const std::vector<CatalogModel> base{model("A-1", "fam", "1b", "1b"), model("B-2", "fam", "2b", "2b")};
  struct Case {
    std::string name;
    std::function<void(std::vector<CatalogModel>&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"valid", [](auto&) {}, true},
      {"empty", [](auto& l) { l.clear(); }, false},
      {"too long", [](auto& l) { l.resize(1025, l[0]); }, false},
      {"slash in id", [](auto& l) { l[0].id = "a/b"; }, false},
      {"alias with colon", [](auto& l) { l[0].aliases = {"a:b"}; }, false},
      {"id of 129 bytes", [](auto& l) { l[0].id = std::string(129, 'a'); }, false},
      {"ids differing in case", [](auto& l) { l[1].id = "a-1"; }, false},
      {"alias equals another run id", [](auto& l) { l[1].aliases = {"FAM:1B"}; }, false},
      {"ready with only a mirror",
       [](auto& l) {
         l[0].sources = {{"mirror", "org/repo"}};
       },
       false},
      {"not ready with only a mirror",
       [](auto& l) {
         l[0].sources = {{"mirror", "org/repo"}};
         l[0].ready = false;
       },
       true},
      {"capitalised provider",
       [](auto& l) {
         l[0].sources = {{"HuggingFace", "org/repo"}};
       },
       false},
      {"blank repository",
       [](auto& l) {
         l[0].sources = {{"huggingface", "  "}};
       },
       false},
      {"dot-dot in repository",
       [](auto& l) {
         l[0].sources.push_back({"huggingface", "a/../b"});
       },
       false},
      {"scheme in repository",
       [](auto& l) {
         l[0].sources.push_back({"huggingface", "https://x/y"});
       },
       false},
      {"rooted repository",
       [](auto& l) {
         l[0].sources.push_back({"huggingface", "/a/b"});
       },
       false},
      {"blank family", [](auto& l) { l[0].family = " "; }, false},
      {"alias is the own family shorthand", [](auto& l) { l[0].aliases = {"fam"}; }, true},
      {"alias hijacks the family shorthand", [](auto& l) { l[1].aliases = {"fam"}; }, false},
      {"alias hijacks family:tier", [](auto& l) { l[1].aliases = {"fam:1b"}; }, false},
  };
  for (const Case& c : cases) {
    std::vector<CatalogModel> list = base;
    c.change(list);
    EXPECT_EQ(validate_catalog_models(list), c.valid) << c.name;
  }
}

TEST(ModelsRecords, MemoryFloorForFileSize) {
  struct Case {
    std::uint64_t bytes;
    std::uint16_t gb;
  };
  const Case cases[] = {{0, 8},
                        {6'000'000'000, 8},
                        {6'000'000'001, 16},
                        {7'500'000'000, 16},
                        {70'000'000'000, 96},
                        {500'000'000'000, 512},
                        {2'000'000'000'000, 512}};
  for (const Case& c : cases) EXPECT_EQ(min_mac_gb_for_size(c.bytes), c.gb) << c.bytes;
}

TEST(ModelsRecords, EntryPredicates) {
  CatalogModel m = model("x", "qwen3-asr-plus", "0.6b", "0.6b");
  m.category = Category::asr;
  auto add = [&](std::string sha, std::uint64_t size, std::optional<Consumer> consumer,
                 std::optional<std::string> role = {}) {
    ExpectedBlob b;
    b.path = "f" + std::to_string(m.expected_blobs.size());
    b.sha256 = std::move(sha);
    b.size = size;
    b.consumer = consumer;
    b.role = std::move(role);
    m.expected_blobs.push_back(b);
  };
  add(std::string(64, 'A'), 10, Consumer::onnx_segmentation);
  add(std::string(64, 'a'), 20, Consumer::onnx_speaker);
  EXPECT_EQ(variant_unique_blob_bytes(m), 10u);
  EXPECT_FALSE(variant_has_diarization_set(m));
  EXPECT_TRUE(variant_supports_biasing(m));
  add(std::string(64, 'b'), std::numeric_limits<std::uint64_t>::max(), Consumer::onnx_plda);
  EXPECT_TRUE(variant_has_diarization_set(m));
  EXPECT_EQ(variant_unique_blob_bytes(m), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(variant_has_self_aligner(m));
  add(std::string(64, 'c'), 1, {}, "aligner-backbone");
  add(std::string(64, 'd'), 1, {}, "aligner-mmproj");
  EXPECT_FALSE(variant_has_self_aligner(m));
  add(std::string(64, 'e'), 1, {}, "aligner-head");
  EXPECT_TRUE(variant_has_self_aligner(m));
  EXPECT_FALSE(variant_has_asr_blobs(m) || variant_has_ocr_blobs(m) || variant_has_native_word_timestamps(m));
  add(std::string(64, 'f'), 1, Consumer::onnx_asr_ctc);
  EXPECT_TRUE(variant_has_asr_blobs(m) && variant_has_native_word_timestamps(m));
  m.category = Category::chat;
  EXPECT_FALSE(variant_supports_biasing(m));

  struct QuantCase {
    std::vector<std::string> include;
    std::string label;
  };
  const QuantCase quants[] = {{{"*Q4_K_M*.gguf"}, "Q4"},
                              {{"*UD-IQ1_S-*.gguf"}, "IQ1"},
                              {{}, ""},
                              {{"*mxfp4*.gguf", "*Q8_0*"}, ""},
                              {{"qwen3-q12x.gguf"}, "Q12"}};
  for (const QuantCase& c : quants) {
    m.gguf_include = c.include;
    EXPECT_EQ(variant_quant_label(m), c.label);
  }

  struct ParamCase {
    std::string text;
    bool has_active;
    double active, total;
  };
  const ParamCase params[] = {{"30B-A3B", true, 3, 30}, {"7b", false, 0, 7},   {"0.6B", false, 0, 0.6},
                              {"E2B", false, 0, 0},     {"8x7B", false, 0, 0}, {"1.5B/2B", false, 0, 1.5},
                              {"0B-7B", false, 0, 7},   {"A3B", true, 3, 0},   {"A3B-A5B 9B", true, 3, 9}};
  for (const ParamCase& c : params) {
    m.params = c.text;
    const ParamBillions p = parse_param_billions(m);
    EXPECT_EQ(p.has_active, c.has_active) << c.text;
    if (c.has_active) {
      EXPECT_DOUBLE_EQ(p.active, c.active) << c.text;
    }
    EXPECT_DOUBLE_EQ(p.total, c.total) << c.text;
  }
}

TEST(ModelsRecords, PlaceholderValues) {
  CatalogModel m = model("real", "fam", "v", "v");
  ExpectedBlob b;
  b.path = "w.gguf";
  b.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  b.size = 1;
  m.expected_blobs = {b};
  EXPECT_FALSE(catalog_placeholder_problem(m));
  m.sources.push_back({"huggingface", "PLACEHOLDER/repo"});
  auto problem = catalog_placeholder_problem(m);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("real"), std::string::npos);
  m.sources.pop_back();
  m.expected_blobs[0].sha256 = std::string(kPlaceholderDigestPrefix) + "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(catalog_placeholder_problem(m));
  EXPECT_FALSE(is_placeholder_digest(std::string(kPlaceholderDigestPrefix)));
  EXPECT_FALSE(is_placeholder_repo("PLACEHOLDERS/x"));
  EXPECT_TRUE(is_placeholder_repo("PLACEHOLDER/x"));
}

TEST(ModelsRecords, DownloadableOnlyWhenReadyAndEverySourceIsReal) {
  CatalogModel m = model("real", "fam", "v", "v");
  m.ready = true;
  m.sources = {{"huggingface", "owner/repo"}};
  m.parts = {ModelPart{{{"huggingface", "owner/repo"}}, {}, {}},
             ModelPart{{{"modelscope", "other/repo"}}, {}, {}}};
  EXPECT_FALSE(has_placeholder_repo(m));
  EXPECT_TRUE(catalog_entry_downloadable(m));
  // A placeholder in a later part alone is enough: that part could never be fetched.
  m.parts[1].sources.push_back({"huggingface", "PLACEHOLDER/repo"});
  EXPECT_TRUE(has_placeholder_repo(m));
  EXPECT_FALSE(catalog_entry_downloadable(m));
  m.parts[1].sources.pop_back();
  m.ready = false;
  EXPECT_FALSE(catalog_entry_downloadable(m));
}

}  // namespace
}  // namespace ardvex::models
