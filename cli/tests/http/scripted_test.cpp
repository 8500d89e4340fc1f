// The routes against a scripted worker that answers each job as the test
// says: failures with and without codes, tool calls, a worker that drops its
// reply, admin load and sleep, and a client that leaves in mid-stream.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>

#include "api_server.hpp"

namespace ardvex::http::test {
namespace {

using nlohmann::json;

// Guards against a route that never lets go; not a timing check.
constexpr auto kHangGuard = std::chrono::seconds(60);

class ScriptedWorker {
 public:
  explicit ScriptedWorker(std::function<void(serve::WorkerJob&)> script) {
    auto [tx, rx] = serve::make_job_queue();
    sender_ = std::move(tx);
    thread_ = std::thread([rx = std::move(rx), script = std::move(script)]() mutable {
      while (auto job = rx.recv()) script(*job);
    });
  }
  ~ScriptedWorker() {
    sender_.reset();
    thread_.join();
  }
  std::shared_ptr<const ApiState> state() const {
    auto s = std::make_shared<ApiState>();
    s->jobs = sender_;
    s->directory = std::make_shared<serve::LocalFileDirectory>();
    return s;
  }
  void stop_sending() { sender_.reset(); }

 private:
  serve::JobSender sender_;
  std::thread thread_;
};

serve::ChatDone done(std::vector<protocol::ParsedToolCall> calls, uint8_t stop) {
  serve::ChatDone d;
  d.tool_calls = std::move(calls);
  d.model = "served";
  d.prompt_tokens = 4;
  d.completion_tokens = 3;
  d.stop = stop;
  return d;
}

TEST(ServeApi, WholeChatAnswersFollowTheWorkerItems) {
  struct Case {
    const char* name;
    std::vector<serve::ChatEvent> items;
    int status;
    std::string expected;  // the answer's choices, or the whole error body
  };
  const std::vector<Case> cases = {
      {"tool calls without text",
       {done({{"call_ardvex_1", "f", "{}"}}, 0)},
       200,
       R"([{"finish_reason":"tool_calls","index":0,"message":{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call_ardvex_1","index":0,"type":"function"}]}}])"},
      {"text and a tool call at the token limit",
       {serve::ChatText{"a"}, serve::ChatText{"b"}, done({{"call_ardvex_1", "f", "{}"}}, 1)},
       200,
       R"([{"finish_reason":"tool_calls","index":0,"message":{"content":"ab","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call_ardvex_1","index":0,"type":"function"}]}}])"},
      {"empty text",
       {done({}, 0)},
       200,
       R"([{"finish_reason":"stop","index":0,"message":{"content":"","role":"assistant"}}])"},
      {"context full",
       {serve::ChatText{"x"}, done({}, 2)},
       200,
       R"([{"finish_reason":"length","index":0,"message":{"content":"x","role":"assistant"}}])"},
      {"input too large",
       {serve::WorkerError{"太长", std::string("input_too_large"), true}},
       400,
       R"({"error":{"code":"input_too_large","message":"太长","type":"invalid_request_error"}})"},
      {"backend failure",
       {serve::WorkerError{"坏了", std::nullopt, false}},
       500,
       R"({"error":{"message":"坏了","type":"server_error"}})"},
      {"worker dropped the stream",
       {serve::ChatText{"x"}},
       500,
       R"({"error":{"message":"推理后端异常退出，响应不完整","type":"server_error"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<protocol::ChatMessage> seen;
    ScriptedWorker worker([&](serve::WorkerJob& job) {
      auto& chat = std::get<serve::ChatJob>(job);
      seen = chat.messages.at(0);
      for (const auto& item : c.items) chat.stream.send(item);
    });
    ApiServer server(worker.state());
    auto client = server.client();
    const std::string body =
        R"({"messages":[{"role":"assistant","content":"q","tool_calls":[{"id":"c","function":{"name":"f","arguments":" "}}]}]})";
    const auto [status, text] = post_json(client, "/v1/chat/completions", body);
    EXPECT_EQ(status, c.status);
    if (status == 200) {
      const json answer = json::parse(text);
      EXPECT_EQ(answer["choices"].dump(), c.expected);
      EXPECT_EQ(answer["model"], "served");
      EXPECT_EQ(answer["usage"].dump(), R"({"completion_tokens":3,"prompt_tokens":4,"total_tokens":7})");
    } else {
      EXPECT_EQ(text, c.expected);
    }
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->tool_calls, (std::vector<protocol::ParsedToolCall>{{"c", "f", "{}"}}));
  }
}

TEST(ServeApi, EmbeddingFailuresAndAdminCommands) {
  struct Case {
    const char* name;
    std::function<void(serve::WorkerJob&)> script;
    std::string path;
    std::string body;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"embedding failure drops its code",
       [](serve::WorkerJob& j) {
         std::get<serve::EmbedJob>(j).reply.send(
             std::unexpected(serve::WorkerError{"太长", std::string("input_too_large"), true}));
       },
       "/v1/embeddings", R"({"input":"x"})", 400,
       R"({"error":{"message":"太长","type":"invalid_request_error"}})"},
      {"embedding reply dropped", [](serve::WorkerJob&) {}, "/v1/embeddings", R"({"input":"x"})", 500,
       R"({"error":{"message":"推理后端异常退出，无嵌入结果","type":"server_error"}})"},
      {"non-finite components",
       [](serve::WorkerJob& j) {
         serve::EmbedReply r;
         r.vectors = {{0.5f, std::numeric_limits<float>::infinity()}};
         r.model = "e";
         r.prompt_tokens = 2;
         std::get<serve::EmbedJob>(j).reply.send(std::move(r));
       },
       "/v1/embeddings", R"({"input":"x"})", 200,
       R"([{"embedding":[0.5,null],"index":0,"object":"embedding"}])"},
      {"load succeeds",
       [](serve::WorkerJob& j) {
         auto& load = std::get<serve::LoadJob>(j);
         if (load.model == "m") load.reply.send({});
       },
       "/admin/load", R"({"model":"m"})", 200, R"({"ok":true})"},
      {"load fails",
       [](serve::WorkerJob& j) {
         std::get<serve::LoadJob>(j).reply.send(std::unexpected(std::string("未知模型: x")));
       },
       "/admin/load", R"({"model":"x"})", 400, R"({"error":"未知模型: x"})"},
      {"load reply dropped", [](serve::WorkerJob&) {}, "/admin/load", R"({"model":"x"})", 503,
       R"({"error":"推理线程不可用"})"},
      {"sleep", [](serve::WorkerJob& j) { std::get<serve::UnloadJob>(j).reply.send({}); }, "/admin/sleep", "",
       200, R"({"ok":true})"},
      {"sleep with a dropped reply", [](serve::WorkerJob&) {}, "/admin/sleep", "", 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWorker worker(c.script);
    ApiServer server(worker.state());
    auto client = server.client();
    const auto [status, text] = post_json(client, c.path, c.body);
    EXPECT_EQ(status, c.status);
    if (status == 200 && c.path == "/v1/embeddings") {
      EXPECT_EQ(json::parse(text)["data"].dump(), c.expected);
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST(ServeApiStream, ClientLeavingDropsTheJobStream) {
  std::promise<void> receiver_gone;
  ScriptedWorker worker([&](serve::WorkerJob& job) {
    auto& chat = std::get<serve::ChatJob>(job);
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (chat.stream.send(serve::ChatText{"x"}) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (chat.stream.receiver_gone()) receiver_gone.set_value();
  });
  ApiServer server(worker.state());
  {
    auto client = server.client();
    size_t seen = 0;
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/chat/completions";
    req.body = R"({"stream":true,"messages":[{"role":"user","content":"hi"}]})";
    req.set_header("Content-Type", "application/json");
    req.content_receiver = [&](const char*, size_t len, size_t, size_t) {
      seen += len;
      return seen < 200;  // leave after the first few chunks
    };
    client.send(req);
    EXPECT_GE(seen, 200u);
  }
  EXPECT_EQ(receiver_gone.get_future().wait_for(kHangGuard), std::future_status::ready);
}

}  // namespace
}  // namespace ardvex::http::test
