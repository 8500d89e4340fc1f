// /v1/chat/completions over real HTTP with the real worker on the tiny chat
// model, read back with a strict event-stream parser; and the chunk sequence
// for the items a worker can send (tool calls, failures, a worker that died).
#include <gtest/gtest.h>

#include <cstdlib>

#include "api_server.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/openai.hpp"

namespace ardvex::http::test {
namespace {

using nlohmann::json;

// Events of a stream; fails the test unless every event is exactly one
// "data: " line followed by an empty line.
std::vector<std::string> parse_sse_strict(const std::string& body) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated event: " << body.substr(pos);
      break;
    }
    const std::string event = body.substr(pos, end - pos);
    EXPECT_TRUE(event.starts_with("data: ")) << event;
    EXPECT_EQ(event.find('\n'), std::string::npos) << "more than one line: " << event;
    EXPECT_EQ(event.find('\r'), std::string::npos) << event;
    out.push_back(event.substr(std::min<size_t>(6, event.size())));
    pos = end + 2;
  }
  return out;
}

std::set<std::string> keys_of(const json& j) {
  std::set<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
  return out;
}

class ServeApiStreamProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    ASSERT_TRUE(save_config(config).has_value());
    worker = std::make_unique<RealWorker>(chat_model);
    auto s = std::make_shared<ApiState>();
    s->jobs = worker->sender();
    server = std::make_unique<ApiServer>(s);
  }
  void TearDown() override {
    server.reset();
    worker.reset();
  }

  testing::TempHome home;
  std::string chat_model = testing::tiny_chat_model().string();
  std::unique_ptr<RealWorker> worker;
  std::unique_ptr<ApiServer> server;
};

TEST_F(ServeApiStreamProcess, StreamedDeltasAddUpToTheWholeAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> model;
    bool include_usage;
  };
  const std::vector<Case> cases = {
      {"no model, no usage", std::nullopt, false},
      {"model by path, with usage", chat_model, true},
  };
  auto client = server->client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json request = {
        {"messages", {{{"role", "user"}, {"content", "你好"}}}}, {"temperature", 0}, {"max_tokens", 12}};
    if (c.model) request["model"] = *c.model;
    const auto [status, whole_text] = post_json(client, "/v1/chat/completions", request.dump());
    ASSERT_EQ(status, 200) << whole_text;
    const json whole = json::parse(whole_text);
    EXPECT_EQ(keys_of(whole),
              (std::set<std::string>{"choices", "created", "id", "model", "object", "timings", "usage"}));
    EXPECT_TRUE(whole["id"].get<std::string>().starts_with("chatcmpl-")) << whole["id"];
    EXPECT_EQ(whole["object"], "chat.completion");
    ASSERT_EQ(whole["choices"].size(), 1u);
    const json& choice = whole["choices"][0];
    EXPECT_EQ(choice["index"], 0);
    EXPECT_EQ(choice["message"]["role"], "assistant");
    EXPECT_FALSE(choice["message"].contains("tool_calls"));
    ASSERT_TRUE(choice["message"]["content"].is_string());
    EXPECT_TRUE(choice["finish_reason"] == "stop" || choice["finish_reason"] == "length");
    const json& usage = whole["usage"];
    EXPECT_GT(usage["prompt_tokens"].get<uint64_t>(), 0u);
    EXPECT_EQ(usage["total_tokens"].get<uint64_t>(),
              usage["prompt_tokens"].get<uint64_t>() + usage["completion_tokens"].get<uint64_t>());
    EXPECT_TRUE(whole["timings"].is_object());

    request["stream"] = true;
    if (c.include_usage) request["stream_options"] = {{"include_usage", true}};
    auto res = client.Post("/v1/chat/completions", request.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    const auto events = parse_sse_strict(res->body);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back(), "[DONE]");

    // Every chunk names the model the whole answer names.
    const std::string announced = whole["model"];
    std::vector<json> chunks;
    for (size_t i = 0; i + 1 < events.size(); ++i) chunks.push_back(json::parse(events[i]));
    const uint64_t created = chunks[0]["created"].get<uint64_t>();
    std::set<std::string> base = {"choices", "created", "id", "model", "object"};
    if (c.include_usage) base.insert("usage");

    const json& role = chunks.front();
    EXPECT_EQ(keys_of(role), base);
    EXPECT_EQ(role["model"], announced);
    EXPECT_EQ(role["choices"],
              json::parse(R"([{"delta":{"role":"assistant"},"finish_reason":null,"index":0}])"));

    size_t finish_at = chunks.size() - (c.include_usage ? 2 : 1);
    std::string streamed;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const json& chunk = chunks[i];
      EXPECT_EQ(chunk["id"], chunks[0]["id"]);
      EXPECT_EQ(chunk["object"], "chat.completion.chunk");
      EXPECT_EQ(chunk["created"].get<uint64_t>(), created);
      if (c.include_usage && i != chunks.size() - 1) {
        EXPECT_TRUE(chunk["usage"].is_null());
      }
      if (i == 0 || i >= finish_at) continue;
      EXPECT_EQ(keys_of(chunk), base);
      EXPECT_EQ(chunk["model"], announced);
      ASSERT_EQ(chunk["choices"].size(), 1u);
      EXPECT_TRUE(chunk["choices"][0]["finish_reason"].is_null());
      EXPECT_EQ(keys_of(chunk["choices"][0]["delta"]), std::set<std::string>{"content"});
      streamed += chunk["choices"][0]["delta"]["content"].get<std::string>();
    }
    EXPECT_EQ(streamed, choice["message"]["content"].get<std::string>());

    const json& finish = chunks[finish_at];
    auto finish_keys = base;
    finish_keys.insert("timings");
    EXPECT_EQ(keys_of(finish), finish_keys);
    EXPECT_EQ(finish["model"], whole["model"]);
    EXPECT_EQ(finish["choices"][0]["delta"], json::object());
    EXPECT_EQ(finish["choices"][0]["finish_reason"], choice["finish_reason"]);
    EXPECT_TRUE(finish["timings"].is_object());
    if (c.include_usage) {
      const json& last = chunks.back();
      EXPECT_EQ(last["choices"], json::array());
      EXPECT_FALSE(last.contains("timings"));
      EXPECT_EQ(last["usage"], usage);
      EXPECT_EQ(last["model"], whole["model"]);
    }
  }
}

// Chunk sequences for the items a worker may send, without a model.
struct StreamCase {
  const char* name;
  std::vector<serve::ChatEvent> items;
  bool closes_early;                  // the worker dropped the channel after the items
  std::vector<std::string> expected;  // data of every event after the role chunk
};

serve::ChatDone done_with(std::vector<protocol::ParsedToolCall> calls, uint8_t stop) {
  serve::ChatDone d;
  d.tool_calls = std::move(calls);
  d.model = "m";
  d.prompt_tokens = 3;
  d.completion_tokens = 2;
  d.stop = stop;
  return d;
}

TEST(ServeApiStream, ChunksFollowTheWorkerItems) {
  const std::string head = R"({"choices":[{"delta":)";
  const std::string timings = serve::generation_timings_json(serve::GenerationTimings{}).dump();
  const auto finish = [&](const char* reason) {
    return head + R"({},"finish_reason":")" + reason +
           R"(","index":0}],"created":5,"id":"chatcmpl-ardvex","model":"m","object":"chat.completion.chunk","timings":)" +
           timings + "}";
  };
  const std::vector<StreamCase> cases = {
      {"text then stop",
       {serve::ChatText{"Hi"}, serve::ChatText{""}, done_with({}, 0)},
       false,
       {head +
            R"({"content":"Hi"},"finish_reason":null,"index":0}],"created":5,"id":"chatcmpl-ardvex","model":"m","object":"chat.completion.chunk"})",
        head +
            R"({"content":""},"finish_reason":null,"index":0}],"created":5,"id":"chatcmpl-ardvex","model":"m","object":"chat.completion.chunk"})",
        finish("stop"), "[DONE]"}},
      {"tool calls only",
       {done_with({{"call_ardvex_1", "f", "{}"}, {"call_ardvex_2", "g", R"({"a":1})"}}, 1)},
       false,
       {head +
            R"({"tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call_ardvex_1","index":0,"type":"function"},{"function":{"arguments":"{\"a\":1}","name":"g"},"id":"call_ardvex_2","index":1,"type":"function"}]},"finish_reason":null,"index":0}],"created":5,"id":"chatcmpl-ardvex","model":"m","object":"chat.completion.chunk"})",
        finish("tool_calls"), "[DONE]"}},
      {"output limit", {done_with({}, 1)}, false, {finish("length"), "[DONE]"}},
      {"context full", {done_with({}, 2)}, false, {finish("length"), "[DONE]"}},
      {"stopped by the sink", {done_with({}, 3)}, false, {finish("stop"), "[DONE]"}},
      {"input too large",
       {serve::WorkerError{"too long", std::string("input_too_large"), true}},
       false,
       {R"({"error":{"code":"input_too_large","message":"too long","type":"invalid_request_error"}})"}},
      {"backend failure",
       {serve::WorkerError{"boom", std::nullopt, false}},
       false,
       {R"({"error":{"message":"boom","type":"server_error"}})"}},
      {"worker died",
       {serve::ChatText{"x"}},
       true,
       {head +
            R"({"content":"x"},"finish_reason":null,"index":0}],"created":5,"id":"chatcmpl-ardvex","model":"m","object":"chat.completion.chunk"})",
        R"({"error":{"message":"推理后端异常退出，响应不完整","type":"server_error"}})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatChunkStream stream("chatcmpl-ardvex", "m", 5, false);
    EXPECT_EQ(
        stream.role_event(),
        "data: " + head +
            R"({"role":"assistant"},"finish_reason":null,"index":0}],"created":5,"id":"chatcmpl-ardvex","model":"m","object":"chat.completion.chunk"})" +
            "\n\n");
    std::string text;
    for (const auto& item : c.items) text += stream.on_item(item);
    if (c.closes_early) text += stream.on_closed();
    EXPECT_TRUE(stream.ended());
    EXPECT_EQ(stream.on_closed(), "");  // nothing after the end
    EXPECT_EQ(parse_sse_strict(text), c.expected);
  }
}

// Text events are written from a template rendered once per stream; they
// must equal the JSON library's own rendering of the whole chunk, whatever
// the text and the model name hold.
TEST(ServeApiStream, TextChunksEqualTheJsonRendering) {
  const std::vector<std::string> models = {"ardvex",  R"(we"ird\name)", "模型/q4", std::string("nul\0x", 5),
                                           "content", R"("content":"")"};
  const std::vector<std::string> texts = {
      "",        "Hi",         "\"quoted\" and \\", "tab\tnew\nline\r", std::string("\0\x01\x1f\x7f", 4),
      "\b\f",    "你好，世界", "😀 emoji",           "</script>",        "\xff broken \xe4\xbd",
      "\xc0\xaf"};
  for (const auto& model : models) {
    for (const bool usage : {false, true}) {
      ChatChunkStream stream("chatcmpl-ardvex", model, 1700000000, usage);
      for (const auto& text : texts) {
        json chunk = {
            {"choices",
             json::array({{{"delta", {{"content", text}}}, {"finish_reason", nullptr}, {"index", 0}}})},
            {"created", 1700000000},
            {"id", "chatcmpl-ardvex"},
            {"model", model},
            {"object", "chat.completion.chunk"}};
        if (usage) chunk["usage"] = nullptr;
        const std::string want =
            "data: " + chunk.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
        EXPECT_EQ(stream.on_item(serve::ChatText{text}), want)
            << model << " / " << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
      }
    }
  }
}

}  // namespace
}  // namespace ardvex::http::test
