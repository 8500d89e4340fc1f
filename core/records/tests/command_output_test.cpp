#include "ardvex/records/command_output.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ardvex/records/record_io.hpp"
#include "temp_dir.hpp"

namespace ardvex::records {
namespace {

std::string compact_text(const nlohmann::json& v) {
  return write_record_compact(v);
}

TEST(RecordsCommandOutput, CommandDocuments) {
  const std::vector<AbilityRow> abilities = {{"chat", true, "对话", "qwen"},
                                             {"ocr", false, "识图", std::nullopt}};
  EXPECT_EQ(compact_text(abilities_document(abilities)),
            R"({"abilities":[{"ability":"chat","available":true,"label":"对话","model":"qwen"},)"
            R"({"ability":"ocr","available":false,"label":"识图","model":null}]})");
  EXPECT_EQ(compact_text(abilities_route_body({})), R"({"abilities":[],"object":"abilities","service":"ardvex"})");

  EXPECT_EQ(compact_text(model_params_document("m", {{"temp", ParamOrigin::User, "0.2"}},
                                          {{"ctx", ParamOrigin::Factory, "4096"}})),
            R"({"model":"m","params":[{"key":"temp","source":"用户覆盖","src":"user","value":"0.2"}],)"
            R"("run_effective":[{"key":"ctx","source":"出厂默认","src":"factory","value":"4096"}]})");

  EXPECT_EQ(compact_text(kb_list_document({{12, "bge", "/d", 3, "ready"}})),
            R"({"kbs":[{"chunks":12,"embedModel":"bge","folder":"/d","id":3,"status":"ready"}]})");
  struct EstimateCase {
    std::uint64_t chunks;
    double seconds;
    std::string expected;
  };
  const std::vector<EstimateCase> estimates = {
      {50000, 2.5, R"({"est_chunks":50000,"est_seconds":3,"folder":"f","kb":1,"warn":true})"},
      {49999, 2.49, R"({"est_chunks":49999,"est_seconds":2,"folder":"f","kb":1,"warn":false})"},
  };
  for (const auto& c : estimates) {
    EXPECT_EQ(compact_text(kb_estimate_document({{c.chunks, c.seconds, "f", 1}})["estimates"][0]), c.expected);
  }
  EXPECT_EQ(compact_text(kb_estimate_document({})), R"({"estimates":[]})");

  const KbHit hit{5, 0, "/a.md", 1, true, false, 0.5, "", std::nullopt};
  EXPECT_EQ(compact_text(kb_search_document("q", {hit}, std::nullopt)),
            R"({"hits":[{"byte_len":5,"byte_offset":0,"file":"/a.md","kb":1,"matchedKeyword":true,)"
            R"("matchedVector":false,"score":0.5,"snippet":"","vectorScore":null}],"query":"q"})");
  EXPECT_EQ(kb_search_document("q", {}, nlohmann::json{{"ms", 1}})["timings"]["ms"], 1);
  EXPECT_EQ(compact_text(kb_search_empty_document()), R"({"hits":[]})");

  ValidateReport report{3, {"e"}, 0, "term_pairs", 8, false, "r", {}};
  EXPECT_EQ(compact_text(validate_document(report)),
            R"({"count":3,"errors":["e"],"estimatedMc":0,"inputKind":"term_pairs","minRows":8,"ok":false,)"
            R"("recipeId":"r","warnings":[]})");
  EXPECT_EQ(
      dataset_chars({term_pair_row("中文", "ab"), chat_sample_row({{"user", "你好"}, {"assistant", "hi!"}}),
                     nlohmann::json{{"messages", {{{"role", "user"}, {"content", {1, 2}}}}}}}),
      9u);
}

TEST(RecordsCommandOutput, BenchAndFinetuneRows) {
  StoredBenchRecord stored{"1-x", "/b/1-x.json", {}};
  stored.record.preset = "quick";
  stored.record.startedAtMs = 1;
  stored.record.model.id = "m";
  stored.record.task = Task::Embed;
  stored.record.summary.msPerItem = 2.0;
  EXPECT_EQ(
      compact_text(bench_list_document({stored})),
      R"([{"id":"1-x","model":"m","path":"/b/1-x.json","preset":"quick","presetVersion":2,"recordId":"1-x",)"
      R"("startedAtMs":1,"summary":{"msPerItem":2.0},"task":"embed"}])");
  EXPECT_EQ(write_record_pretty(bench_list_document({})), "[]");

  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ft1");
  std::ofstream(dir.path() / "ft1" / "model.gguf") << "x";
  const std::vector<CustomModel> models = {
      {"ft1", "FT", "r", "qwen", "j1", "model.gguf", "ab", 1, "2026"},
      {"ft2", "FT2", "r", std::string(kUnknownBaseModel), "j2", "model.gguf", "cd", 2, ""},
  };
  const auto doc =
      finetune_models_document(models, dir.path(), [](std::string_view base) -> std::optional<std::string> {
        return base == "qwen" ? std::optional<std::string>("translate") : std::nullopt;
      });
  EXPECT_EQ(doc["models"][0]["installed"], true);
  EXPECT_EQ(doc["models"][0]["category"], "translate");
  EXPECT_EQ(doc["models"][0]["path"], (dir.path() / "ft1" / "model.gguf").string());
  EXPECT_EQ(doc["models"][1]["installed"], false);
  EXPECT_EQ(doc["models"][1]["baseId"], "");
  EXPECT_TRUE(doc["models"][1]["category"].is_null());

  const auto recipes = finetune_recipes_document({Recipe{"r", "t"}});
  EXPECT_EQ(
      compact_text(recipes),
      R"({"recipes":[{"baseId":"","capability":"","caveat":null,"dataHint":"","estimatedMc":0,"etaText":"",)"
      R"("example":"","id":"r","input":{"kind":"term_pairs","maxFieldChars":2000,"maxRows":5000,"minRows":8,)"
      R"("recommendRows":8,"teaching":""},"inputHint":"","outcome":"","title":"t"}]})");
  EXPECT_EQ(compact_text(job_row(JobView{"j", "r", "done"})),
            R"({"artifactBytes":null,"completedAt":null,"createdAt":null,"error":null,"id":"j","phase":null,)"
            R"("recipeId":"r","startedAt":null,"status":"done"})");
  EXPECT_EQ(finetune_jobs_document({})["jobs"], nlohmann::json::array());
}

TEST(RecordsCommandOutput, HttpPieces) {
  EXPECT_EQ(compact_text(embedding_item(1, {0.5f, 1.0f})),
            R"({"embedding":[0.5,1.0],"index":1,"object":"embedding"})");
  EXPECT_EQ(
      compact_text(embeddings_answer("e", nlohmann::json::array(), nlohmann::json::object(), 4)),
      R"({"data":[],"model":"e","object":"list","timings":{},"usage":{"prompt_tokens":4,"total_tokens":4}})");
  EXPECT_EQ(compact_text(tool_call_items({{"b", "f", "{}"}, {"a", "g", "{\"x\":1}"}})),
            R"([{"function":{"arguments":"{}","name":"f"},"id":"b","index":0,"type":"function"},)"
            R"({"function":{"arguments":"{\"x\":1}","name":"g"},"id":"a","index":1,"type":"function"}])");
  EXPECT_EQ(compact_text(word_stamps({{0.0, 0.5, "你", std::nullopt}, {0.5, 1.25, "好", "好!"}})),
            R"([{"end":0.5,"start":0.0,"word":"你"},{"end":1.25,"start":0.5,"surface":"好!","word":"好"}])");
  EXPECT_EQ(compact_text(speaker_segments({{1.0, 2.0, "SPEAKER_00"}})),
            R"([{"end":2.0,"speaker":"SPEAKER_00","start":1.0}])");
  EXPECT_EQ(compact_text(word_stamps({{std::numeric_limits<double>::quiet_NaN(), 1.0, "x", std::nullopt}})),
            R"([{"end":1.0,"start":null,"word":"x"}])");

  struct ToolCase {
    nlohmann::json tool;
    std::string member;
    std::string expected;
  };
  const std::vector<ToolCase> tools = {
      {{{"name", "f"}, {"description", "d"}, {"input_schema", {{"type", "object"}, {"required", {"a"}}}}},
       "input_schema",
       R"({"function":{"description":"d","name":"f","parameters":{"required":["a"],"type":"object"}},"type":"function"})"},
      {{{"name", "g"}},
       "parameters",
       R"({"function":{"description":null,"name":"g","parameters":{"type":"object"}},"type":"function"})"},
      {{{"name", "h"}, {"parameters", nullptr}},
       "parameters",
       R"({"function":{"description":null,"name":"h","parameters":null},"type":"function"})"},
  };
  for (const ToolCase& c : tools) EXPECT_EQ(compact_text(tool_definition(c.tool, c.member)), c.expected);
}

}  // namespace
}  // namespace ardvex::records
