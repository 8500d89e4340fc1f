// A conversation of 36,000 one-letter messages (a body of about 1 MB) to a
// model whose trained context is long enough that its bytes alone rule
// nothing out: count_tokens, chat and Messages refuse it from the markup's
// turns, counted without tokenizing as the template prints them, instead of
// holding the worker to render the rest or while llama.cpp searches the
// whole prompt for special tokens.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::ServeProcess;

constexpr int kMessages = 36000;
constexpr std::uint32_t kContext = 131072;

nlohmann::json one_letter_messages() {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < kMessages; ++i) {
    messages.push_back({{"role", (kMessages - 1 - i) % 2 == 0 ? "user" : "assistant"}, {"content", "a"}});
  }
  return messages;
}

TEST(ServeLongConversationProcess, ManyShortMessagesAreRefusedByTheirTurnsCount) {
  ardvex::testing::TempHome home;
  const auto model = home.path() / "long-context.gguf";
  ASSERT_EQ(ardvex::testing::copy_model_with_header_value(ardvex::testing::tiny_chat_model(), model,
                                                          "qwen2.context_length", kContext),
            "");
  ServeProcess serve(home.path(), 0, model.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};

  struct Route {
    std::string path;
    bool generates;
  };
  const Route routes[] = {
      {"/v1/messages/count_tokens", false}, {"/v1/chat/completions", true}, {"/v1/messages", true}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.path);
    nlohmann::json body = {{"messages", one_letter_messages()}};
    if (route.generates) body["max_tokens"] = 1;
    auto res = client.Post(route.path, key, body.dump(), "application/json");
    ASSERT_TRUE(res) << serve.stderr_text();
    ASSERT_EQ(res->status, 400) << res->body.substr(0, 300);
    const auto error = nlohmann::json::parse(res->body)["error"];
    EXPECT_EQ(error["code"], "input_too_large") << res->body;
    // Two markup tokens and two runs of text per turn, at the least: the
    // render ends as soon as the turns printed so far pass the context the
    // route allows, so the count named is past that limit and short of all
    // the turns.
    const std::string message = error["message"];
    const std::string prefix = "prompt 长度至少 ";
    const std::string limit_mark = "上限 ";
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    ASSERT_NE(message.find(limit_mark), std::string::npos) << message;
    const auto fewest = std::stoull(message.substr(prefix.size()));
    const auto limit = std::stoull(message.substr(message.find(limit_mark) + limit_mark.size()));
    EXPECT_GE(fewest, limit) << message;
    EXPECT_LE(limit, kContext) << message;
    EXPECT_LT(fewest, 4ull * kMessages) << message;
  }

  // An ordinary chat right after is served as before.
  const nlohmann::json hello = {{"messages", {{{"role", "user"}, {"content", "Hello"}}}}, {"max_tokens", 2}};
  auto res = client.Post("/v1/chat/completions", key, hello.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
