// Lookup of models by id, run id, alias and shorthand, the questions asked
// of an entry, and the engine policy.
#include "ardvex/models/model_lookup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_cache.hpp"
#include "ardvex/models/catalog_file.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

CatalogModel with_requirement(std::string engine, std::vector<std::string> features = {}) {
  CatalogModel m;
  m.requires_engine = RequiresEngine{std::move(engine), std::move(features)};
  return m;
}

TEST(ModelsLookup, EngineRequirements) {
  testing::TempHome home;
  log::init_logging("cli");
  struct Case {
    std::string engine;
    std::vector<std::string> features;
    EngineVerdict verdict;
  };
  const std::vector<Case> cases{
      {">=0.4.9", {}, EngineVerdict::satisfied},
      {"ardvex-engine>=0.4.9", {}, EngineVerdict::satisfied},
      {"  ardvex-engine >= 0.4 ", {"gguf", "MTMD"}, EngineVerdict::satisfied},
      {"ardvex-engine>=0.4", {"cuda-graphs"}, EngineVerdict::too_old},
      {"ardvex 0.5.0", {}, EngineVerdict::too_old},
      {"ARDVEX@0.5", {}, EngineVerdict::too_old},
      {"0.10", {}, EngineVerdict::too_old},
      {"v0.4.9-rc1", {}, EngineVerdict::satisfied},
      {"other-engine>=0.1", {}, EngineVerdict::unrecognised},
      {"ardvex-engine", {}, EngineVerdict::unrecognised},
      {"ardvex>=soon", {}, EngineVerdict::unrecognised},
      {"ardvex>=soon", {}, EngineVerdict::unrecognised},  // warned about once only
  };
  for (const Case& c : cases) {
    const CatalogModel m = with_requirement(c.engine, c.features);
    EXPECT_EQ(evaluate_engine_requirement(m), c.verdict) << c.engine;
    EXPECT_EQ(engine_requirement_met(m), c.verdict == EngineVerdict::satisfied) << c.engine;
  }
  EXPECT_EQ(evaluate_engine_requirement(CatalogModel{}), EngineVerdict::satisfied);

  std::string logs;
  for (const auto& e : fs::directory_iterator(home.data_root() / "logs"))
    logs += *platform::read_whole_file(e.path());
  const std::string warning = "模型 requiresEngine.engine `ardvex>=soon` 无法解析为最低引擎版本";
  const auto first = logs.find(warning);
  ASSERT_NE(first, std::string::npos) << logs;
  EXPECT_EQ(logs.find(warning, first + 1), std::string::npos);
  EXPECT_NE(logs.find("`other-engine>=0.1`"), std::string::npos);
}

TEST(ModelsLookup, EngineVersions) {
  struct Case {
    std::string text;
    std::optional<EngineVersion> version;
  };
  const std::vector<Case> cases{
      {"0.5", EngineVersion{0, 5, 0}},
      {"v1.2.3-rc1", EngineVersion{1, 2, 3}},
      {" V2+build ", EngineVersion{2, 0, 0}},
      {"1.2.3.4", std::nullopt},
      {"a", std::nullopt},
      {"", std::nullopt},
      {"1..2", std::nullopt},
      {"-1", std::nullopt},
      {"v", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_engine_version(c.text), c.version) << c.text;
  EXPECT_EQ(engine_too_old_message("m", kActionDownload),
            "m 需要更新版本的 ardvex 才能下载——请升级到最新版 ardvex 后重试。");
}

TEST(ModelsLookup, FindsBuiltInModels) {
  testing::TempHome home;
  struct Case {
    std::string text;
    std::string id;  // empty: none
  };
  const std::vector<Case> cases{
      {"QWEN3.5:9B-Q4_K_M", "Qwen3.5-9B"},
      {"qwen3.5-9b", "Qwen3.5-9B"},
      {"qwen3.5", "Qwen3.5-2B"},                // the family default
      {"qwen3.5:9b", "Qwen3.5-9B"},             // the first 9b entry
      {"qwen3.5:0.8b", "qwen3.5-0.8b-q4_k_m"},  // no default of that tier
      {"minicpm5-1b-q8_0", "minicpm5-1b-q8_0"},
      {"no-such-model", ""},
      {"qwen3.5:9b:extra", ""},
  };
  for (const Case& c : cases) {
    const CatalogModel* m = find_catalog_model(c.text);
    EXPECT_EQ(m ? m->id : std::string(), c.id) << c.text;
  }
  EXPECT_FALSE(catalog_model_is_asr("no-such-model"));
  EXPECT_FALSE(catalog_model_is_onnx_ocr("no-such-model"));
  EXPECT_FALSE(catalog_model_accepts_images("no-such-model"));
  EXPECT_EQ(catalog_engine_requirement("no-such-model"), EngineCheck{});
  EXPECT_EQ(engine_too_old_error("no-such-model"), std::nullopt);
  EXPECT_EQ(engine_too_old_error("qwen3.5"), std::nullopt);
  EXPECT_TRUE(catalog_model_accepts_images("qwen3.5"));

  const auto& list = builtin_catalog_models();
  const auto asr = std::find_if(list.begin(), list.end(),
                                [](const CatalogModel& m) { return m.category == Category::asr; });
  ASSERT_NE(asr, list.end());
  EXPECT_EQ(catalog_model_is_asr(asr->id), variant_has_asr_blobs(*asr));
  // ONNX OCR and speech models are routed away from llama.cpp and take no projector.
  for (const auto& m : list) {
    if (variant_has_ocr_blobs(m)) {
      EXPECT_TRUE(catalog_model_is_onnx_ocr(m.id)) << m.id;
      EXPECT_FALSE(catalog_model_accepts_images(m.id)) << m.id;
    }
    if (variant_has_asr_blobs(m)) {
      EXPECT_TRUE(catalog_model_is_asr(format_family_variant_run_id(m))) << m.id;
    }
  }
  EXPECT_TRUE(
      std::any_of(list.begin(), list.end(), [](const CatalogModel& m) { return variant_has_ocr_blobs(m); }));

  const EngineCheck check = catalog_engine_requirement("QWEN3.5-2B");
  EXPECT_TRUE(check.known);
  EXPECT_TRUE(check.ready);
  EXPECT_EQ(check.verdict, EngineVerdict::satisfied);
}

// A shorthand names the same entry as its id, so it meets the same requirement.
TEST(ModelsLookup, ShorthandsCannotSkipTheEngineRequirement) {
  testing::TempHome home;
  Variant v;
  v.id = "big-q4";
  v.tier = "big";
  v.params = "9B";
  v.sources = {{"huggingface", "o/r"}};
  v.ready = true;
  v.requires_engine = RequiresEngine{"ardvex>=9.0", {}};
  Family family{"future", {Category::chat}, "big-q4", "", {}, std::nullopt, {v}};
  const CatalogFile file{builtin_catalog_version(), {family}, {}};
  ASSERT_TRUE(write_cached_catalog(catalog_file_to_json(file)).has_value());

  for (const std::string text : {"future-big-q4", "FUTURE:BIG-Q4", "future", "future:big"}) {
    const EngineCheck check = catalog_engine_requirement(text);
    EXPECT_TRUE(check.known) << text;
    EXPECT_EQ(check.verdict, EngineVerdict::too_old) << text;
    EXPECT_EQ(engine_too_old_error(text),
              text + " 需要更新版本的 ardvex 才能运行——请升级到最新版 ardvex 后重试。");
  }
}

TEST(ModelsLookup, ImagesTasksAndDefaults) {
  auto blob = [](std::optional<Consumer> consumer, std::optional<Necessity> necessity) {
    return ExpectedBlob{"f.gguf", std::string(64, 'a'), 1, necessity, consumer, {}, std::nullopt};
  };
  struct Case {
    std::string name;
    CatalogModel entry;
    bool images;
  };
  CatalogModel projector;
  projector.expected_blobs = {blob(Consumer::llamacpp_mmproj, std::nullopt)};
  CatalogModel optional_projector;
  optional_projector.expected_blobs = {blob(Consumer::llamacpp_mmproj, Necessity::optional)};
  CatalogModel multimodal = optional_projector;
  multimodal.multimodal = true;
  CatalogModel companion = projector;
  companion.companion = true;
  CatalogModel ocr_onnx;
  ocr_onnx.category = Category::ocr;
  ocr_onnx.expected_blobs = {blob(Consumer::onnx_ocr_det, std::nullopt)};
  CatalogModel ocr_gguf;
  ocr_gguf.category = Category::ocr;
  const std::vector<Case> cases{
      {"projector", projector, true},   {"optional projector", optional_projector, false},
      {"multimodal", multimodal, true}, {"companion", companion, false},
      {"onnx ocr", ocr_onnx, false},    {"gguf ocr", ocr_gguf, true},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_accepts_images(c.entry), c.images) << c.name;

  EXPECT_EQ(parse_task_kind("chat"), (std::vector<Category>{Category::chat, Category::code_agent}));
  EXPECT_EQ(parse_task_kind("ocr"), std::vector<Category>{Category::ocr});
  EXPECT_TRUE(parse_task_kind("Chat").empty());
  EXPECT_TRUE(parse_task_kind("translate").empty());

  testing::TempHome home;
  const auto& list = builtin_catalog_models();
  const std::vector<Category> chat = parse_task_kind("chat");
  std::vector<const CatalogModel*> qualifying;
  for (const auto& m : list) {
    if (m.ready && !m.companion && (m.category == Category::chat || m.category == Category::code_agent))
      qualifying.push_back(&m);
  }
  ASSERT_GE(qualifying.size(), 2u);
  EXPECT_EQ(default_catalog_model_for_categories(chat, [](std::string_view) { return false; }),
            qualifying[0]->id);
  const std::string installed = qualifying[1]->id;
  EXPECT_EQ(default_catalog_model_for_categories(chat, [&](std::string_view id) { return id == installed; }),
            installed);
  const std::vector<Category> none{};
  EXPECT_EQ(default_catalog_model_for_categories(none, [](std::string_view) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace ardvex::models
