// Request bodies of the chat, embeddings and load routes over real HTTP:
// which bodies reach the handler and which are refused, with which status
// and text. The worker queue is closed, so an accepted chat or embeddings
// body shows as the handler's 500 "推理后端不可用".
#include <gtest/gtest.h>

#include <string>

#include "api_server.hpp"

namespace ardvex::http::test {
namespace {

constexpr std::string_view kAccepted = R"({"error":{"message":"推理后端不可用","type":"server_error"}})";
constexpr std::string_view kUnfit = "Failed to deserialize the JSON body into the target type";
constexpr std::string_view kMalformed = "Failed to parse the request body as JSON";

struct BodyCase {
  const char* name;
  std::string path;
  std::string body;
  int status;
  std::string expected;  // the whole body, or what it starts with when `prefix`
  bool prefix = false;
  std::string contains = {};
  std::string content_type = "application/json";
};

// Handlers whose worker is gone.
std::shared_ptr<const ApiState> closed_state() {
  auto s = std::make_shared<ApiState>();
  s->jobs = closed_job_sender();
  s->directory = std::make_shared<serve::LocalFileDirectory>();
  return s;
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string string_list(size_t n, std::string_view text) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "\"" + std::string(text) + "\"";
  }
  return out + "]";
}

TEST(ServeApi, BodiesAreAcceptedOrRefusedWithTheirStatusAndText) {
  const std::string chat = "/v1/chat/completions";
  const std::string embed = "/v1/embeddings";
  const std::string user = R"([{"role":"user","content":"hi"}])";
  const std::vector<BodyCase> cases = {
      {"minimal chat", chat, R"({"messages":[{"role":"user","content":"hi"}]})", 500, std::string(kAccepted)},
      {"empty messages", chat, R"({"messages":[]})", 400,
       R"({"error":{"message":"messages 为空","type":"invalid_request_error"}})"},
      {"no messages", chat, R"({"model":"m"})", 422, std::string(kUnfit), true, "missing field `messages`"},
      // Clients send null for members they leave out.
      {"null stream", chat, R"({"messages":)" + user + R"(,"stream":null})", 500, std::string(kAccepted)},
      {"null tools", chat, R"({"messages":)" + user + R"(,"tools":null})", 500, std::string(kAccepted)},
      {"null tool_calls", chat, R"({"messages":[{"role":"user","content":"x","tool_calls":null}]})", 500,
       std::string(kAccepted)},
      {"null include_usage", chat, R"({"messages":)" + user + R"(,"stream_options":{"include_usage":null}})",
       500, std::string(kAccepted)},
      {"nulls that mean not given", chat,
       R"({"model":null,"temperature":null,"chat_template_kwargs":null,"stream_options":null,"messages":[{"role":"user","content":null}]})",
       500, std::string(kAccepted)},
      {"integer temperature", chat, R"({"messages":)" + user + R"(,"temperature":1})", 500,
       std::string(kAccepted)},
      {"negative max_tokens", chat, R"({"messages":)" + user + R"(,"max_tokens":-1})", 422,
       std::string(kUnfit), true},
      {"fractional max_tokens", chat, R"({"messages":)" + user + R"(,"max_tokens":1.5})", 422,
       std::string(kUnfit), true},
      {"audio part refused", chat,
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"input_audio","input_audio":{}}]}]})",
       400,
       R"({"error":{"message":"input_audio 不受支持：对话路由不读取音频，请先用 /v1/audio/transcriptions 转写为文本","type":"invalid_request_error"}})"},
      {"unknown part refused by its place", chat,
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"refusal","refusal":"no"}]}]})",
       400,
       R"({"error":{"message":"messages[0].content[1].type=refusal 不受支持：这里只读取 text、image_url、file 类型的内容","type":"invalid_request_error"}})"},
      {"part without type", chat, R"({"messages":[{"role":"user","content":[{"text":"a"}]}]})", 422,
       std::string(kUnfit), true, "expected a string or an array of content parts"},
      {"numeric content", chat, R"({"messages":[{"role":"user","content":42}]})", 422, std::string(kUnfit),
       true, "expected a string or an array of content parts"},
      {"image url as a string", chat,
       R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":"data:image/png;base64,AAAA"}]}]})",
       422, std::string(kUnfit), true},
      {"object arguments", chat,
       R"({"messages":[{"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":{}}}]}]})", 422,
       std::string(kUnfit), true},
      {"tool call without id and arguments", chat,
       R"({"messages":[{"role":"assistant","tool_calls":[{"type":"function","function":{"name":"f"}}]}]})",
       500, std::string(kAccepted)},
      {"unknown key", chat, R"({"seed":7,"messages":)" + user + "}", 500, std::string(kAccepted)},
      {"duplicate key", chat, R"({"messages":)" + user + R"(,"messages":)" + user + "}", 422,
       std::string(kUnfit), true, "duplicate field `messages`"},
      {"malformed json", chat, R"({"messages":)", 400, std::string(kMalformed), true},
      {"text after the value", chat, R"({"messages":[]} x)", 400, std::string(kMalformed), true},
      {"not json content type", chat, R"({"messages":[]})", 415,
       "Expected request with `Content-Type: application/json`", false, "", "text/plain"},
      {"remote image", chat,
       R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x/y.png","detail":"low"}}]}]})",
       400,
       R"({"error":{"message":"仅支持内联 data: 图像（出于隐私与离线，不抓取远端图片 URL）","type":"invalid_request_error"}})"},
      {"empty messages before a bad image", chat, R"({"messages":[]})", 400,
       R"({"error":{"message":"messages 为空","type":"invalid_request_error"}})"},
      {"embed one text", embed, R"({"model":"m","input":"x"})", 500, std::string(kAccepted)},
      {"embed token ids", embed, R"({"input":[1,2]})", 500, std::string(kAccepted)},
      {"embed lists of token ids", embed, R"({"input":[[1,2],[3]]})", 500, std::string(kAccepted)},
      {"embed mixed input", embed, R"({"input":["a",1]})", 422, std::string(kUnfit), true,
       "expected a string, an array of strings, an array of token ids or an array of token-id arrays"},
      {"embed empty list", embed, R"({"input":[]})", 400,
       R"({"error":{"message":"input 为空或含空字符串","type":"invalid_request_error"}})"},
      {"embed blank text", embed, R"({"input":["a","  "]})", 400,
       R"({"error":{"message":"input 为空或含空字符串","type":"invalid_request_error"}})"},
      {"embed padded text", embed, R"({"input":["  a  "]})", 500, std::string(kAccepted)},
      {"embed 2048 texts", embed, R"({"input":)" + string_list(2048, "a") + "}", 500, std::string(kAccepted)},
      {"embed 2049 texts", embed, R"({"input":)" + string_list(2049, "a") + "}", 400,
       R"({"error":{"message":"input 条数 2049 超过上限 2048","type":"invalid_request_error"}})"},
      {"embed a million characters", embed, R"({"input":[")" + repeat("a", 999999) + R"(","b"]})", 500,
       std::string(kAccepted)},
      {"embed a million and one", embed, R"({"input":[")" + repeat("a", 1000000) + R"(","b"]})", 400,
       R"({"error":{"message":"input 总字符数 1000001 超过上限 1000000","type":"invalid_request_error"}})"},
      {"embed characters not bytes", embed, R"({"input":")" + repeat("中", 400000) + R"("})", 500,
       std::string(kAccepted)},
      {"load empty body", "/admin/load", "", 400, std::string(kMalformed), true},
      {"load without model", "/admin/load", "{}", 422, std::string(kUnfit), true},
      {"load with a closed queue", "/admin/load", R"({"model":"m"})", 503, R"({"error":"推理线程不可用"})"},
  };
  ApiServer server(closed_state());
  auto client = server.client();
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, body] = post_json(client, c.path, c.body, c.content_type);
    EXPECT_EQ(status, c.status);
    if (c.prefix) {
      EXPECT_TRUE(body.starts_with(c.expected)) << body;
    } else {
      EXPECT_EQ(body, c.expected);
    }
    if (!c.contains.empty()) {
      EXPECT_NE(body.find(c.contains), std::string::npos) << body;
    }
  }
}

TEST(ServeApi, SleepWithoutAWorkerAnswersUnavailable) {
  ApiServer server(closed_state());
  auto client = server.client();
  EXPECT_EQ(post_json(client, "/admin/sleep", "").second, R"({"error":"推理线程不可用"})");
}

// An answer format is measured and converted by the route, before its job is
// queued, so a schema the engine cannot hold to is refused even with no
// worker, and one it can reaches the queue.
TEST(ServeApi, AnswerFormatsAreConvertedBeforeTheJobIsQueued) {
  const std::string user = R"("messages":[{"role":"user","content":"hi"}])";
  const std::string unanchored = R"({"type":"string","pattern":"[0-9]{3}"})";
  const std::string anchored = R"({"type":"string","pattern":"^[0-9]{3}$"})";
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"/v1/chat/completions",
       "{" + user + R"(,"response_format":{"type":"json_schema","json_schema":{"name":"a","schema":)" +
           unanchored + "}}}",
       400, R"(response_format 的 JSON Schema 中的 pattern \"[0-9]{3}\" 无法约束)"},
      {"/v1/responses",
       R"({"input":"hi","text":{"format":{"type":"json_schema","name":"a","schema":)" + unanchored + "}}}",
       400, R"(text.format 的 JSON Schema 中的 pattern \"[0-9]{3}\" 无法约束)"},
      {"/v1/chat/completions",
       "{" + user + R"(,"response_format":{"type":"json_schema","json_schema":{"name":"a","schema":)" +
           anchored + "}}}",
       500, "推理后端不可用"},
  };
  ApiServer server(closed_state());
  auto client = server.client();
  for (const Case& c : cases) {
    const auto [status, body] = post_json(client, c.path, c.body);
    EXPECT_EQ(status, c.status) << c.path << " " << c.body;
    EXPECT_NE(body.find(c.named), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace ardvex::http::test
