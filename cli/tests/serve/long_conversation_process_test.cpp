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

nlohmann::json one_letter_messages(int count = kMessages) {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    messages.push_back({{"role", (count - 1 - i) % 2 == 0 ? "user" : "assistant"}, {"content", "a"}});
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

// A long conversation whose real count is one short of the trained context
// is counted, not refused: the floor the printed turns give never passes
// the real count, however the template child's pieces cut them.
TEST(ServeLongConversationProcess, AConversationOneTokenShortOfTheContextIsCountedExactly) {
  ardvex::testing::TempHome home;
  const nlohmann::json body = {{"messages", one_letter_messages(20000)}};
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  // The real count, from a model whose context leaves room to spare.
  const auto count_with_context = [&](std::uint32_t context) -> std::pair<int, std::string> {
    const auto model = home.path() / ("context-" + std::to_string(context) + ".gguf");
    EXPECT_EQ(ardvex::testing::copy_model_with_header_value(ardvex::testing::tiny_chat_model(), model,
                                                            "qwen2.context_length", context),
              "");
    ServeProcess serve(home.path(), 0, model.string());
    EXPECT_TRUE(serve.wait_serving()) << serve.stderr_text();
    httplib::Client client("127.0.0.1", serve.port());
    client.set_read_timeout(std::chrono::seconds(300));
    auto res = client.Post("/v1/messages/count_tokens", key, body.dump(), "application/json");
    ::kill(serve.pid(), SIGINT);
    EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
    if (!res) return {0, "no answer"};
    return {res->status, res->body};
  };
  const auto [status, answer] = count_with_context(kContext);
  ASSERT_EQ(status, 200) << answer.substr(0, 300);
  const auto real = nlohmann::json::parse(answer)["input_tokens"].get<std::uint32_t>();
  ASSERT_GT(real, 100000u);  // the conversation spans many of the child's pieces
  ASSERT_LT(real, kContext);

  const auto [tight_status, tight_answer] = count_with_context(real + 1);
  ASSERT_EQ(tight_status, 200) << tight_answer.substr(0, 300);
  EXPECT_EQ(nlohmann::json::parse(tight_answer)["input_tokens"], real);
}

}  // namespace
}  // namespace ardvex::serve
