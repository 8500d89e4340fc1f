// The Messages, token-count and Responses routes over real HTTP on
// 127.0.0.1 with the real worker on the tiny chat model, beside the chat
// route they share the worker with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../http/api_server.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/anthropic.hpp"
#include "serve/anthropic/convert.hpp"
#include "serve/http/api_routes.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;

struct Event {
  std::string name;
  json data;
};

// Every event must be exactly an "event:" line and one "data:" line.
std::vector<Event> parse_named_sse(const std::string& body) {
  std::vector<Event> out;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated event: " << body.substr(pos);
      break;
    }
    const std::string event = body.substr(pos, end - pos);
    const size_t line = event.find('\n');
    EXPECT_TRUE(event.starts_with("event: ") && line != std::string::npos) << event;
    if (line == std::string::npos) break;
    const std::string data = event.substr(line + 1);
    EXPECT_TRUE(data.starts_with("data: ")) << event;
    EXPECT_EQ(data.find('\n'), std::string::npos) << event;
    out.push_back({event.substr(7, line - 7), json::parse(data.substr(6), nullptr, false)});
    EXPECT_FALSE(out.back().data.is_discarded()) << event;
    pos = end + 2;
  }
  return out;
}

class RoutesServer {
 public:
  explicit RoutesServer(std::shared_ptr<const http::ApiState> state) {
    // The runner's own handler table, which carries these routes.
    auto handlers = http::make_api_handlers(state);
    for (auto& [key, handler] : handlers) {
      const auto space = key.find(' ');
      if (key.substr(0, space) == "GET") {
        server_.Get(key.substr(space + 1), handler);
      } else {
        server_.Post(key.substr(space + 1), handler);
      }
    }
    server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_ready();
  }
  ~RoutesServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(300));
    return c;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class ServeMessagesProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
    Config config = default_config();
    config.memory_guard = "off";
    ASSERT_TRUE(save_config(config).has_value());
    worker = std::make_unique<http::test::RealWorker>(chat_model);
    auto s = std::make_shared<http::ApiState>();
    s->jobs = worker->sender();
    server = std::make_unique<RoutesServer>(s);
  }
  void TearDown() override {
    server.reset();
    worker.reset();
  }
  std::pair<int, std::string> post(const std::string& path, const std::string& body) {
    auto client = server->client();
    return http::test::post_json(client, path, body);
  }

  testing::TempHome home;
  std::string chat_model = testing::tiny_chat_model().string();
  std::unique_ptr<http::test::RealWorker> worker;
  std::unique_ptr<RoutesServer> server;
};

class ServeResponsesProcess : public ServeMessagesProcess {};

TEST_F(ServeMessagesProcess, StreamedMessageMatchesTheWholeAnswer) {
  const std::string request =
      R"({"max_tokens":6,"temperature":0,"system":"Be brief.","messages":[{"role":"user","content":"Say hi"}])";
  const auto [status, body] = post("/v1/messages", request + "}");
  ASSERT_EQ(status, 200) << body;
  const json answer = json::parse(body);
  EXPECT_TRUE(answer.at("id").get<std::string>().starts_with("msg_")) << answer.at("id");
  EXPECT_EQ(answer.at("content").at(0).at("type"), "text");
  const std::string whole = answer.at("content").at(0).at("text");

  const auto [s_status, s_body] = post("/v1/messages", request + R"(,"stream":true})");
  ASSERT_EQ(s_status, 200) << s_body;
  const auto events = parse_named_sse(s_body);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0].name, "message_start");
  // Named from the first event as the whole answer names it.
  EXPECT_EQ(events[0].data.at("message").at("model"), answer.at("model"));
  // The stream begins once the prompt is read, so it knows the prompt's size.
  EXPECT_EQ(events[0].data.at("message").at("usage").at("input_tokens"),
            answer.at("usage").at("input_tokens"));
  EXPECT_EQ(events[1].name, "content_block_start");
  std::string streamed;
  size_t i = 2;
  for (; i < events.size() && events[i].name == "content_block_delta"; ++i) {
    EXPECT_EQ(events[i].data.at("index"), 0);
    streamed += events[i].data.at("delta").at("text").get<std::string>();
  }
  ASSERT_EQ(events.size(), i + 3) << s_body;
  EXPECT_EQ(events[i].name, "content_block_stop");
  EXPECT_EQ(events[i + 1].name, "message_delta");
  EXPECT_EQ(events[i + 1].data.at("usage"), answer.at("usage"));
  EXPECT_EQ(events[i + 1].data.at("delta").at("stop_reason"), answer.at("stop_reason"));
  EXPECT_EQ(events[i + 1].data.at("model"), answer.at("model"));
  EXPECT_EQ(events[i + 2].name, "message_stop");
  EXPECT_EQ(streamed, whole);
  for (const auto& e : events) EXPECT_EQ(e.data.at("type"), e.name);
}

TEST_F(ServeMessagesProcess, CountTokensEqualsTheChatRoutesPromptTokens) {
  struct Case {
    std::string messages;  // Messages-style body members
    std::string chat;      // the same conversation for the chat route
  };
  const std::vector<Case> cases = {
      {R"("messages":[{"role":"user","content":"Hello there"}])",
       R"("messages":[{"role":"user","content":"Hello there"}])"},
      {R"("system":[{"type":"text","text":"S1","cache_control":{"type":"ephemeral"}},{"type":"text","text":"S2"}],)"
       R"("messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},)"
       R"({"role":"assistant","content":"ok"},{"role":"user","content":"next"}])",
       R"("messages":[{"role":"system","content":"S1\nS2"},{"role":"user","content":"a\nb"},)"
       R"({"role":"assistant","content":"ok"},{"role":"user","content":"next"}])"},
  };
  for (const auto& c : cases) {
    const auto [count_status, count_body] = post("/v1/messages/count_tokens", "{" + c.messages + "}");
    ASSERT_EQ(count_status, 200) << count_body;
    const auto [chat_status, chat_body] = post("/v1/chat/completions", R"({"max_tokens":1,)" + c.chat + "}");
    ASSERT_EQ(chat_status, 200) << chat_body;
    EXPECT_EQ(json::parse(count_body).at("input_tokens"),
              json::parse(chat_body).at("usage").at("prompt_tokens"))
        << c.messages;
  }
}

// A conversation too long for any context the model can be given is refused
// before the worker tokenizes it, as the chat route refuses it; the worker
// then still counts the next request.
TEST_F(ServeMessagesProcess, CountTokensRefusesAConversationNoContextHolds) {
  json many = json::array();
  for (int i = 0; i < 100000; ++i)
    many.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "hello"}});
  const std::string conversation = json{{"messages", many}}.dump();
  const auto [status, body] = post("/v1/messages/count_tokens", conversation);
  ASSERT_EQ(status, 400) << body.substr(0, 200);
  const json answer = json::parse(body);
  EXPECT_EQ(answer.at("error").at("code"), "input_too_large") << body;
  EXPECT_EQ(answer.at("error").at("type"), "invalid_request_error") << body;
  EXPECT_NE(answer.at("error").at("message").get<std::string>().find("上下文"), std::string::npos) << body;

  json chat = json{{"messages", many}, {"max_tokens", 1}};
  const auto [chat_status, chat_body] = post("/v1/chat/completions", chat.dump());
  EXPECT_EQ(chat_status, 400) << chat_body.substr(0, 200);

  const auto [next_status, next_body] =
      post("/v1/messages/count_tokens", R"({"messages":[{"role":"user","content":"hello"}]})");
  ASSERT_EQ(next_status, 200) << next_body;
  EXPECT_GT(json::parse(next_body).at("input_tokens").get<uint64_t>(), 0u);
}

// Request shapes as command-line coding agents send them.
TEST_F(ServeMessagesProcess, CodingAgentRequestShapesAreAccepted) {
  struct Case {
    std::string path;
    std::string body;
    std::string last_event;
  };
  const std::vector<Case> cases = {
      {"/v1/messages",
       R"({"model":")" + chat_model +
           R"(","max_tokens":4,"stream":true,"temperature":0,)"
           R"("metadata":{"user_id":"user_abc_session_1"},)"
           R"("system":[{"type":"text","text":"You are a coding agent.","cache_control":{"type":"ephemeral"}}],)"
           R"("tools":[{"name":"Read","description":"Read a file","input_schema":{"type":"object",)"
           R"("properties":{"file_path":{"type":"string"}},"required":["file_path"]}}],)"
           R"("messages":[{"role":"user","content":[{"type":"text","text":"read a.txt",)"
           R"("cache_control":{"type":"ephemeral"}}]},)"
           R"({"role":"assistant","content":[{"type":"tool_use","id":"toolu_01","name":"Read",)"
           R"("input":{"file_path":"a.txt"}}]},)"
           R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_01",)"
           R"("content":[{"type":"text","text":"hello"}],"cache_control":{"type":"ephemeral"}}]}]})",
       "message_stop"},
      {"/v1/responses",
       R"({"model":")" + chat_model +
           R"(","stream":true,"store":false,"temperature":0,"max_output_tokens":4,)"
           R"("instructions":"You are a coding agent.","parallel_tool_calls":true,"tool_choice":"auto",)"
           R"("reasoning":{"effort":"low"},"include":[],)"
           R"("tools":[{"type":"function","name":"shell","description":"Run a command","strict":false,)"
           R"("parameters":{"type":"object","properties":{"command":{"type":"array","items":{"type":"string"}}}}}],)"
           R"("input":[{"type":"message","role":"developer","content":[{"type":"input_text","text":"env"}]},)"
           R"({"type":"message","role":"user","content":[{"type":"input_text","text":"list files"}]},)"
           R"({"type":"function_call","call_id":"call_1","name":"shell","arguments":"{\"command\":[\"ls\"]}"},)"
           R"({"type":"function_call_output","call_id":"call_1","output":"a.txt"}]})",
       "response.incomplete"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = post(c.path, c.body);
    ASSERT_EQ(status, 200) << c.path << ": " << body;
    const auto events = parse_named_sse(body);
    ASSERT_FALSE(events.empty()) << c.path;
    EXPECT_EQ(events.back().name, c.last_event) << c.path << ": " << body;
  }
}

TEST_F(ServeMessagesProcess, RefusalsUseEachStylesErrorBody) {
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/v1/messages", R"({"messages":[],"max_tokens":0})", 400,
       R"({"error":{"message":"messages 为空","type":"invalid_request_error"},"type":"error"})"},
      {"/v1/messages", R"({"messages":[{"role":"user","content":"a"}],"max_tokens":0})", 400,
       R"({"error":{"message":"max_tokens 必须为正整数","type":"invalid_request_error"},"type":"error"})"},
      {"/v1/messages",
       R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"url","data":"x"}}]}]})",
       400,
       R"({"error":{"message":"仅支持 source.type=base64 的内联图像","type":"invalid_request_error"},"type":"error"})"},
      {"/v1/messages", R"({"messages":[{"role":"user","content":[{"type":"image"}]}]})", 400,
       R"({"error":{"message":"image 块缺少 source","type":"invalid_request_error"},"type":"error"})"},
      // Counting refuses any image block before reading it, a broken one too.
      {"/v1/messages/count_tokens",
       R"({"max_tokens":0,"messages":[{"role":"user","content":[{"type":"image"}]}]})", 400,
       R"({"error":{"message":"count_tokens 暂不支持含图像的消息（图像 token 需实际视觉编码；请依赖生成响应的 usage.input_tokens）","type":"invalid_request_error"},"type":"error"})"},
      {"/v1/responses", R"({"input":[]})", 400,
       R"({"error":{"message":"input 为空","type":"invalid_request_error"}})"},
      {"/v1/responses", R"({"instructions":"   ","input":""})", 400,
       R"({"error":{"message":"input 为空","type":"invalid_request_error"}})"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = post(c.path, c.body);
    EXPECT_EQ(status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(body, c.answer) << c.path << " " << c.body;
  }
  // Rejections of the body reader keep the route's own error shape and status 400.
  for (const std::string path : {"/v1/messages", "/v1/messages/count_tokens", "/v1/responses"}) {
    auto client = server->client();
    for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
             {R"({"messages":"x"})", "application/json"}, {"{", "application/json"}, {"{}", "text/plain"}}) {
      const auto [status, answer] = http::test::post_json(client, path, body, type);
      EXPECT_EQ(status, 400) << path << " " << body;
      const json parsed = json::parse(answer, nullptr, false);
      ASSERT_TRUE(parsed.is_object()) << answer;
      EXPECT_EQ(parsed.at("error").at("type"), "invalid_request_error") << answer;
      EXPECT_EQ(parsed.contains("type"), path != "/v1/responses") << answer;
    }
  }
}

TEST_F(ServeResponsesProcess, StreamedAndWholeGiveTheSameText) {
  const std::string request =
      R"({"temperature":0,"max_output_tokens":6,"instructions":"Be brief.","input":"Say hi")";
  const auto [status, body] = post("/v1/responses", request + "}");
  ASSERT_EQ(status, 200) << body;
  const json whole = json::parse(body);
  EXPECT_TRUE(whole.at("id").get<std::string>().starts_with("resp_")) << whole.at("id");
  const auto [s_status, s_body] = post("/v1/responses", request + R"(,"stream":true})");
  ASSERT_EQ(s_status, 200) << s_body;
  const auto events = parse_named_sse(s_body);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].name, "response.created");
  EXPECT_EQ(events[1].name, "response.in_progress");
  for (size_t i : {0, 1}) EXPECT_EQ(events[i].data.at("response").at("output"), json::array());
  std::string streamed;
  for (const auto& e : events) {
    EXPECT_EQ(e.data.at("type"), e.name);
    if (e.name == "response.output_text.delta") streamed += e.data.at("delta").get<std::string>();
  }
  EXPECT_EQ(streamed, whole.at("output_text").get<std::string>());
  const json final_response = events.back().data.at("response");
  // Each answer has its own item ids; the rest must agree.
  const auto without_ids = [](json output) {
    for (auto& item : output) item.erase("id");
    return output;
  };
  EXPECT_EQ(without_ids(final_response.at("output")), without_ids(whole.at("output")));
  EXPECT_EQ(final_response.at("status"), whole.at("status"));
  EXPECT_EQ(final_response.at("usage"), whole.at("usage"));
}

// A job that fails before its first token gets, streamed, the same status
// and body as the non-streamed request: clients branch on the status.
TEST_F(ServeMessagesProcess, FailureBeforeTheFirstTokenKeepsItsStatusWhenStreamed) {
  ardvex::testing::TempDir dir;
  const auto broken = dir.path() / "broken.gguf";
  std::ofstream(broken) << "GGUF, then no valid header";  // passes the magic, fails the load
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "hello ";  // beyond the model's 4096-token context
  const json long_user = json::array({{{"role", "user"}, {"content", long_text}}});
  const json short_user = json::array({{{"role", "user"}, {"content", "hi"}}});
  struct Case {
    std::string name;
    std::string path;
    json body;
    int status;
  };
  const std::vector<Case> cases = {
      {"chat, prompt too long", "/v1/chat/completions", {{"messages", long_user}}, 400},
      {"messages, prompt too long", "/v1/messages", {{"messages", long_user}}, 400},
      {"responses, prompt too long", "/v1/responses", {{"input", long_text}}, 400},
      {"chat, model fails to load",
       "/v1/chat/completions",
       {{"model", broken.string()}, {"messages", short_user}},
       500},
      {"messages, model fails to load",
       "/v1/messages",
       {{"model", broken.string()}, {"messages", short_user}},
       500},
      {"responses, model fails to load", "/v1/responses", {{"model", broken.string()}, {"input", "hi"}}, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, body] = post(c.path, c.body.dump());
    EXPECT_EQ(status, c.status) << body;
    json streamed = c.body;
    streamed["stream"] = true;
    auto client = server->client();
    auto res = client.Post(c.path, streamed.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, body);
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("application/json"));
  }
}

// Client mistakes are answered 400 with a text that says what was wrong.
TEST_F(ServeMessagesProcess, ClientMistakesGetStatus400) {
  const std::string embed_model = (ardvex::testing::test_models_dir() / "tiny-bert.gguf").string();
  struct Case {
    std::string name;
    std::string path;
    json body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"only empty content blocks",
       "/v1/messages",
       {{"max_tokens", 4},
        {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", ""}}}}}}}},
       std::string(kNoUsableContentText)},
      {"a content block of an unknown type",
       "/v1/messages",
       {{"max_tokens", 4},
        {"messages", {{{"role", "user"}, {"content", {{{"type", "thinking"}, {"thinking", "a"}}}}}}}},
       "messages[0].content[0].type=thinking 不受支持：这里只读取 text、image、document、tool_use、tool_result "
       "类型的内容块"},
      {"chat with an embedding model",
       "/v1/chat/completions",
       {{"model", embed_model}, {"max_tokens", 4}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}},
       "模型无 chat 模板，无法用于对话生成（可能是嵌入/基座模型）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, body] = post(c.path, c.body.dump());
    EXPECT_EQ(status, 400) << body;
    const json parsed = json::parse(body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << body;
    EXPECT_EQ(parsed.at("error").at("message"), c.message);
    EXPECT_EQ(parsed.at("error").at("type"), "invalid_request_error");
  }
}

TEST(ServeMessages, ClosedQueueAnswersBackendUnavailable) {
  auto s = std::make_shared<http::ApiState>();
  s->jobs = http::test::closed_job_sender();
  RoutesServer server(s);
  auto client = server.client();
  struct Case {
    std::string path;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/v1/messages", R"({"messages":[{"role":"user","content":"a"}]})",
       R"({"error":{"message":"推理后端不可用","type":"api_error"},"type":"error"})"},
      {"/v1/messages/count_tokens", R"({"messages":[{"role":"user","content":"a"}]})",
       R"({"error":{"message":"推理后端不可用","type":"api_error"},"type":"error"})"},
      {"/v1/responses", R"({"input":"a"})",
       R"({"error":{"message":"推理后端不可用","type":"server_error"}})"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = http::test::post_json(client, c.path, c.body);
    EXPECT_EQ(status, 500) << c.path;
    EXPECT_EQ(body, c.answer) << c.path;
  }
}

}  // namespace
}  // namespace ardvex::serve
