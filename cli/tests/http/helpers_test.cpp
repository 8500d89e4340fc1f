// The small conversions the routes share, and the error bodies and the
// request-log filter.
#include <gtest/gtest.h>

#include "api_server.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "serve/http/error.hpp"
#include "serve/http/json_body.hpp"
#include "serve/http/route_helpers.hpp"
#include "serve/ocr.hpp"

namespace ardvex::http {
namespace {

using nlohmann::json;

TEST(ServeApi, CanonicalModelIdNamesCatalogModelsByRunId) {
  auto catalog = models::load_builtin_catalog();
  const models::CatalogModel* aliased = nullptr;
  for (const auto& m : catalog) {
    if (!m.aliases.empty()) {
      aliased = &m;
      break;
    }
  }
  ASSERT_NE(aliased, nullptr);
  test::CatalogDirectory directory(catalog, {});
  const std::string run_id = models::format_family_variant_run_id(*aliased);
  EXPECT_EQ(canonical_model_id(directory, aliased->aliases.front()), run_id);
  EXPECT_EQ(canonical_model_id(directory, run_id), run_id);
  EXPECT_EQ(canonical_model_id(directory, "my-imported"), "my-imported");
  EXPECT_EQ(canonical_model_id(directory, "/models/x.gguf"), "/models/x.gguf");
}

TEST(ServeApi, UploadExtension) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"a.MP3", "mp3"},
      {"a.tar.GZ", "gz"},
      {"noext", std::nullopt},
      {".hidden", std::nullopt},
      {std::nullopt, std::nullopt},
      {"a.", ""},
      {"dir.d/file", std::nullopt},
      {"..", std::nullopt},
      {"C:\\x\\y.WAV", "wav"},
  };
  for (const auto& [name, ext] : cases) {
    SCOPED_TRACE(name.value_or("(none)"));
    EXPECT_EQ(upload_extension(name), ext);
  }
}

// Tools take the chat-completions member order, and the schema keeps the
// client's, since templates print them as they are.
TEST(ServeApi, ToolConversions) {
  using ordered = nlohmann::ordered_json;
  const std::vector<ordered> tools = {
      ordered{{"name", "only"}},
      ordered{{"name", "f"}, {"description", "d"}, {"input_schema", {{"type", "object"}, {"x", 1}}}},
      ordered{{"name", "n"}, {"description", nullptr}, {"input_schema", nullptr}}};
  const auto out = tools_to_function_tools(tools, "input_schema");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(
      out[0].dump(),
      R"({"type":"function","function":{"name":"only","description":null,"parameters":{"type":"object"}}})");
  EXPECT_EQ(out[1]["function"]["parameters"].dump(), R"({"type":"object","x":1})");
  EXPECT_TRUE(out[2]["function"]["parameters"].is_null());
  EXPECT_EQ(tools_to_function_tools({ordered{{"name", "p"}, {"parameters", {{"b", 1}, {"a", 2}}}}},
                                    "parameters")[0]["function"]["parameters"]
                .dump(),
            R"({"b":1,"a":2})");

  const auto calls = tool_calls_to_json({{"call_ardvex_1", "f", "{}"}, {"call_ardvex_2", "g", "[1]"}});
  EXPECT_EQ(
      calls.dump(),
      R"([{"function":{"arguments":"{}","name":"f"},"id":"call_ardvex_1","index":0,"type":"function"},)"
      R"({"function":{"arguments":"[1]","name":"g"},"id":"call_ardvex_2","index":1,"type":"function"}])");
}

// Recognised tables are "html" segments among the text segments, in page order.
TEST(ServeApi, OcrAnswerSegments) {
  ApiState state;
  state.directory =
      std::make_shared<test::CatalogDirectory>(models::load_builtin_catalog(), std::set<std::string>{});
  struct Case {
    std::string recognised;
    json segments;
  };
  const std::vector<Case> cases = {
      {"x<table><tr><td>1</td></tr></table>",
       json::parse(
           R"([{"content":"x","type":"text"},{"html":"<table><tr><td>1</td></tr></table>","type":"table"}])")},
      {"  just words \n", json::parse(R"([{"content":"just words","type":"text"}])")},
      {"", json::array()},
  };
  for (const Case& c : cases) {
    serve::RecognitionReply reply;
    reply.model = "page-reader";
    reply.text = c.recognised;
    EXPECT_EQ(ocr_answer(state, reply)["segments"], c.segments) << c.recognised;
  }
}

TEST(ServeApi, WantsGranularity) {
  struct Case {
    std::optional<std::string> format;
    std::vector<std::string> list;
    bool word;
  };
  const std::vector<Case> cases = {
      {"verbose_json", {" WORD "}, true}, {"verbose_json", {"segment"}, false},
      {"json", {"word"}, false},          {std::nullopt, {"word"}, false},
      {"Verbose_json", {"word"}, false},  {"verbose_json", {"words"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(wants_granularity(c.format, c.list, "word"), c.word);
}

TEST(ServeApi, WordsJoinWithSpacesOnlyBetweenWordCharacters) {
  struct Case {
    const char* name;
    std::string text;
    RecognisedWord word;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {"two latin words", "hello", {"world"}, "hello world"},
      {"two chinese characters", "你", {"好"}, "你好"},
      {"latin after chinese", "你", {"ok"}, "你ok"},
      {"apostrophe start", "don", {"'t"}, "don 't"},
      {"surface with its space", "a", {"b", std::string(" b")}, "a b"},
      {"empty surface ignored", "a", {"b", std::string("")}, "a b"},
      {"after punctuation", "a,", {"b"}, "a,b"},
      {"cyrillic words", "привет", {"мир"}, "привет мир"},
      {"digits", "1", {"2"}, "1 2"},
      {"empty running text", "", {"x"}, "x"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    append_word_text(c.text, c.word);
    EXPECT_EQ(c.text, c.joined);
  }
  EXPECT_EQ(segment_text_from_word({"w", std::string(" W")}), " W");
}

TEST(ServeApi, ErrorBodiesAndTheRequestLogFilter) {
  struct Case {
    int status;
    std::optional<std::string_view> code;
    std::string body;
  };
  const std::vector<Case> cases = {
      {404, std::nullopt, R"({"error":{"message":"m","type":"invalid_request_error"}})"},
      {400, "input_too_large",
       R"({"error":{"code":"input_too_large","message":"m","type":"invalid_request_error"}})"},
      {500, std::nullopt, R"({"error":{"message":"m","type":"server_error"}})"},
      {502, std::nullopt, R"({"error":{"message":"m","type":"server_error"}})"},
      {503, std::nullopt, R"({"error":{"message":"m","type":"server_error"}})"},
      {504, std::nullopt, R"({"error":{"message":"m","type":"server_error"}})"},
  };
  for (const auto& c : cases) {
    httplib::Response res;
    openai_error_response_with_code(res, c.status, "m", c.code);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  }
  for (std::string_view p : {"/health", "/admin/status", "/admin/sched"}) EXPECT_TRUE(is_quiet_path(p));
  for (std::string_view p : {"/v1/models", "/admin/load", "/healthz", "/"}) EXPECT_FALSE(is_quiet_path(p));
}

TEST(ServeApi, JsonContentTypes) {
  for (std::string_view t : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                             "application/vnd.api+json"}) {
    EXPECT_TRUE(is_json_content_type(t)) << t;
  }
  for (std::string_view t : {"", "text/plain", "text/json", "application/jsonx", "multipart/form-data"}) {
    EXPECT_FALSE(is_json_content_type(t)) << t;
  }
}

}  // namespace
}  // namespace ardvex::http
