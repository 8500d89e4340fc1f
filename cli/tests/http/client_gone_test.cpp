// Clients that give up: a non-streamed chat, messages or responses request
// whose client closes its connection must free the single worker at once,
// not leave it generating to the token limit. Driven over real HTTP against
// the real worker on a model that never ends its answer by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "api_server.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::http::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

bool chat_in_flight() {
  const auto sched = serve::snapshot_worker_schedule();
  return sched.job && sched.job->kind == "chat";
}

class ServeApiClientGoneProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
    Config config = default_config();
    config.memory_guard = "off";
    ASSERT_TRUE(save_config(config).has_value());
    worker = std::make_unique<RealWorker>(endless_model);
    auto s = std::make_shared<ApiState>();
    s->jobs = worker->sender();
    server = std::make_unique<ApiServer>(s);
  }
  void TearDown() override {
    server.reset();
    worker.reset();
  }

  testing::TempHome home;
  std::string endless_model = (testing::test_models_dir() / "tiny-qwen2-endless.gguf").string();
  std::unique_ptr<RealWorker> worker;
  std::unique_ptr<ApiServer> server;
};

TEST_F(ServeApiClientGoneProcess, AbandonedRequestFreesTheWorkerForTheNext) {
  struct Case {
    const char* path;
    json body;  // asks for far more than the test will wait for
  };
  const json user = json::array({{{"role", "user"}, {"content", "hi"}}});
  const std::vector<Case> cases = {
      {"/v1/chat/completions", {{"messages", user}, {"max_tokens", 1'000'000}}},
      // Without max_tokens the Messages route runs to the full context.
      {"/v1/messages", {{"messages", user}}},
      {"/v1/responses", {{"input", "hi"}, {"max_output_tokens", 1'000'000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(poll_until([] { return !chat_in_flight(); }, 60s));
    {
      auto socket = platform::tcp_connect_loopback(static_cast<uint16_t>(server->port()), 5s);
      ASSERT_TRUE(socket.has_value());
      const std::string body = c.body.dump();
      const std::string request = std::string("POST ") + c.path +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
      ASSERT_FALSE(platform::tcp_write_all(*socket, request, 5s));
      ASSERT_TRUE(poll_until(chat_in_flight, 60s)) << "the job never started";
      std::this_thread::sleep_for(1s);  // the client waits a while, then gives up
    }
    // Within about a second the worker is idle again; the bound only guards
    // against a generation that runs on (it would take minutes here).
    const auto left = std::chrono::steady_clock::now();
    EXPECT_TRUE(poll_until([] { return !chat_in_flight(); }, 5s)) << "the worker kept generating";
    EXPECT_LT(std::chrono::steady_clock::now() - left, 5s);

    // The next request is served right away.
    json next = c.body;
    if (next.contains("max_output_tokens")) {
      next["max_output_tokens"] = 3;
    } else {
      next["max_tokens"] = 3;
    }
    auto client = server->client();
    client.set_read_timeout(30s);
    const auto [status, answer] = post_json(client, c.path, next.dump());
    EXPECT_EQ(status, 200) << answer;
  }
}

}  // namespace
}  // namespace ardvex::http::test
