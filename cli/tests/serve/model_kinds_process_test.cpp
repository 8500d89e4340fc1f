// `ardvex serve --model chat.gguf` used by a retrieval app: stock embedding
// names and chats that name no model each reach the model of their own kind,
// whichever kind of request came before.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::ServeProcess;

TEST(ServeModelKindsProcess, EachRequestKindStaysWithItsOwnModel) {
  ardvex::testing::TempHome home;
  const std::string chat_model = ardvex::testing::tiny_chat_model().string();
  const std::string embedder = (ardvex::testing::test_models_dir() / "tiny-bert.gguf").string();
  ServeProcess serve(home.path(), 0, chat_model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};

  struct Request {
    std::string path;
    std::optional<std::string> model;  // nothing: the member is left out
    std::string served;
  };
  const auto send = [&](const Request& request) {
    SCOPED_TRACE(request.path + " " + request.model.value_or("(no model)"));
    nlohmann::json body;
    if (request.path == "/v1/embeddings") {
      body = {{"input", "hello"}};
    } else {
      body = {{"messages", {{{"role", "user"}, {"content", "Hello"}}}}, {"max_tokens", 4}};
    }
    if (request.model) body["model"] = *request.model;
    auto res = client.Post(request.path, key, body.dump(), "application/json");
    ASSERT_TRUE(res) << serve.stderr_text();
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(nlohmann::json::parse(res->body)["model"], request.served) << res->body;
  };
  const Request embed_by_path = {"/v1/embeddings", embedder, embedder};
  const Request chat_unknown = {"/v1/chat/completions", "gpt-4o", chat_model};
  struct Case {
    std::vector<Request> before;  // leave a model of the other kind resident
    Request request;
  };
  const Case cases[] = {
      {{embed_by_path, chat_unknown}, {"/v1/embeddings", "text-embedding-3-small", embedder}},
      {{embed_by_path, chat_unknown}, {"/v1/embeddings", "text-embedding-ada-002", embedder}},
      {{embed_by_path, chat_unknown}, {"/v1/embeddings", std::nullopt, embedder}},
      {{embed_by_path}, {"/v1/chat/completions", std::nullopt, chat_model}},
      {{embed_by_path}, {"/v1/messages", std::nullopt, chat_model}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    for (const Request& request : cases[i].before) send(request);
    send(cases[i].request);
  }

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
