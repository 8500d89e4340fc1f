// `ardvex serve` with the real runner, worker and API routes: a chat
// completion through the front on the generated tiny model.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::ServeProcess;

httplib::Headers with_key() {
  return {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
}

std::string chat_body(bool stream) {
  nlohmann::json body = {{"messages", {{{"role", "user"}, {"content", "Hello"}}}},
                         {"max_tokens", 8},
                         {"temperature", 0},
                         {"stream", stream}};
  return body.dump();
}

TEST(ServeEndToEndProcess, ChatCompletionThroughTheFrontStreamedAndNot) {
  ardvex::testing::TempHome home;
  ServeProcess serve(home.path(), 0, ardvex::testing::tiny_chat_model().string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));

  // Without the key the front refuses.
  auto refused = client.Post("/v1/chat/completions", chat_body(false), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  auto res = client.Post("/v1/chat/completions", with_key(), chat_body(false), "application/json");
  ASSERT_TRUE(res) << serve.stderr_text();
  ASSERT_EQ(res->status, 200) << res->body;
  const auto reply = nlohmann::json::parse(res->body);
  ASSERT_EQ(reply["object"], "chat.completion");
  const auto& choice = reply["choices"][0];
  EXPECT_FALSE(choice["message"]["content"].get<std::string>().empty()) << res->body;
  EXPECT_TRUE(choice["finish_reason"].is_string()) << res->body;
  EXPECT_GT(reply["usage"]["completion_tokens"].get<int>(), 0);

  auto streamed = client.Post("/v1/chat/completions", with_key(), chat_body(true), "application/json");
  ASSERT_TRUE(streamed) << serve.stderr_text();
  ASSERT_EQ(streamed->status, 200) << streamed->body;
  std::vector<std::string> events;
  std::istringstream lines(streamed->body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("data: ", 0) == 0) events.push_back(line.substr(6));
  }
  ASSERT_GE(events.size(), 2u) << streamed->body;
  EXPECT_EQ(events.back(), "[DONE]");
  std::string content;
  std::optional<std::string> finish;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const auto chunk = nlohmann::json::parse(events[i]);
    ASSERT_EQ(chunk["object"], "chat.completion.chunk") << events[i];
    for (const auto& c : chunk["choices"]) {
      if (c.contains("delta") && c["delta"].contains("content") && c["delta"]["content"].is_string()) {
        content += c["delta"]["content"].get<std::string>();
      }
      if (c.contains("finish_reason") && c["finish_reason"].is_string()) finish = c["finish_reason"];
    }
  }
  EXPECT_FALSE(content.empty()) << streamed->body;
  EXPECT_TRUE(finish.has_value()) << streamed->body;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
