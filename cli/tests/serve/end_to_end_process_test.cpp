// `ardvex serve` with the real runner, worker and API routes: a chat
// completion through the front on the generated tiny model.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <map>
#include <sstream>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/http/model_name.hpp"
#include "serve/runner/secret.hpp"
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

// Agents send names of models this machine has never heard of; with a chat
// model loaded from a path, that model answers them (no catalog default that
// is not installed, no 500 for the client to retry).
TEST(ServeEndToEndProcess, UnknownModelNamesAreServedByTheModelLoadedFromAPath) {
  ardvex::testing::TempHome home;
  const std::string model = ardvex::testing::tiny_chat_model().string();
  ServeProcess serve(home.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  struct Case {
    std::string path;
    std::string model;
    bool stream;
  };
  const Case cases[] = {
      {"/v1/chat/completions", "gpt-4o", false},
      {"/v1/chat/completions", "gpt-4o", true},
      {"/v1/chat/completions", "qwen3-coder-plus", true},
      {"/v1/messages", "claude-sonnet-4-5", false},
      {"/v1/responses", "gpt-4o", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.model + (c.stream ? " streamed" : ""));
    nlohmann::json body = nlohmann::json::parse(chat_body(c.stream));
    body["model"] = c.model;
    if (c.path == "/v1/responses") {
      body.erase("messages");
      body.erase("max_tokens");
      body["input"] = "Hello";
      body["max_output_tokens"] = 8;
    }
    auto res = client.Post(c.path, with_key(), body.dump(), "application/json");
    ASSERT_TRUE(res) << serve.stderr_text();
    ASSERT_EQ(res->status, 200) << res->body;
    if (c.stream) {
      EXPECT_NE(res->body.find("data: [DONE]"), std::string::npos) << res->body;
      EXPECT_EQ(res->body.find("\"error\""), std::string::npos) << res->body;
    } else {
      EXPECT_EQ(nlohmann::json::parse(res->body)["model"], model) << res->body;
    }
  }
  const std::string log = serve.stderr_text();
  EXPECT_NE(log.find("未知模型名，兜底到默认/常驻模型 requested=gpt-4o served=" + model), std::string::npos)
      << log;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// The server's own model named by a relative path and a request naming the
// same file by its absolute path are one model, listed once.
TEST(ServeEndToEndProcess, AFileNamedTwoWaysIsListedOnce) {
  ardvex::testing::TempHome home;
  const std::filesystem::path absolute = ardvex::testing::tiny_chat_model();
  const std::filesystem::path relative = std::filesystem::relative(absolute);
  ASSERT_TRUE(relative.is_relative()) << relative;
  ServeProcess serve(home.path(), 0, relative.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  nlohmann::json chat = nlohmann::json::parse(chat_body(false));
  chat["model"] = absolute.string();
  auto answered = client.Post("/v1/chat/completions", with_key(), chat.dump(), "application/json");
  ASSERT_TRUE(answered) << serve.stderr_text();
  ASSERT_EQ(answered->status, 200) << answered->body;

  auto listed = client.Get("/v1/models", with_key());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body;
  size_t entries_of_the_file = 0;
  const auto list = nlohmann::json::parse(listed->body);
  for (const auto& entry : list["data"]) {
    std::error_code ec;
    if (std::filesystem::equivalent(entry["id"].get<std::string>(), absolute, ec)) ++entries_of_the_file;
  }
  EXPECT_EQ(entries_of_the_file, 1u) << listed->body;

  // Whatever name the answer carries can be looked up, as clients do with it.
  const std::string answered_model = nlohmann::json::parse(answered->body)["model"];
  std::string escaped;
  for (char c : answered_model) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  auto one = client.Get("/v1/models/" + escaped, with_key());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 200) << answered_model << ": " << one->body;
  EXPECT_EQ(nlohmann::json::parse(one->body, nullptr, false)["id"], answered_model) << one->body;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// A server started on a file whose name is not UTF-8 lists it under the
// escaped spelling the command line shows, and takes that spelling back:
// looked up by id and named in a chat, it is the same file.
TEST(ServeEndToEndProcess, AModelFileNotNamedInUtf8IsListedAndNamedByItsEscapedSpelling) {
  ardvex::testing::TempHome home;
  const std::filesystem::path odd = home.path() / "m\xfe.gguf";
  std::filesystem::copy_file(ardvex::testing::tiny_chat_model(), odd);
  const std::string spelled = home.path().string() + "/m\\xfe.gguf";
  ServeProcess serve(home.path(), 0, odd.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));

  auto listed = client.Get("/v1/models", with_key());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body;
  EXPECT_EQ(listed->body.find("\xef\xbf\xbd"), std::string::npos) << listed->body;  // no U+FFFD
  const auto list = nlohmann::json::parse(listed->body);
  std::vector<std::string> ids;
  for (const auto& entry : list["data"]) ids.push_back(entry["id"]);
  EXPECT_EQ(ids, std::vector<std::string>{spelled}) << listed->body;

  std::string in_path;
  for (char c : spelled) in_path += c == '/' ? "%2F" : c == '\\' ? "%5C" : std::string(1, c);
  auto one = client.Get("/v1/models/" + in_path, with_key());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 200) << one->body;
  EXPECT_EQ(nlohmann::json::parse(one->body, nullptr, false)["id"], spelled) << one->body;

  nlohmann::json chat = nlohmann::json::parse(chat_body(false));
  chat["model"] = spelled;
  auto answered = client.Post("/v1/chat/completions", with_key(), chat.dump(), "application/json");
  ASSERT_TRUE(answered) << serve.stderr_text();
  ASSERT_EQ(answered->status, 200) << answered->body;
  EXPECT_EQ(answered->body.find("\xef\xbf\xbd"), std::string::npos) << answered->body;
  const auto reply = nlohmann::json::parse(answered->body);
  EXPECT_EQ(reply["model"], spelled) << answered->body;
  EXPECT_FALSE(reply["choices"][0]["message"]["content"].get<std::string>().empty()) << answered->body;
  // Named so, it is the file the server already holds: listed once still.
  auto again = client.Get("/v1/models", with_key());
  ASSERT_TRUE(again);
  EXPECT_EQ(nlohmann::json::parse(again->body)["data"].size(), 1u) << again->body;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// A retrieval app embeds with one model, then chats under a name this
// machine has never heard of: the model the server was started with answers,
// no hub is asked for a model nobody named, and model pickers find the
// served models in the list and by id.
TEST(ServeEndToEndProcess, AnUnknownChatNameAfterEmbeddingsIsServedHereAndListed) {
  ardvex::testing::TempHome home;
  ardvex::testing::FakeHub hub;
  const ardvex::testing::HubEndpointsInEnv hub_settings(hub);
  const std::string model = (ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf").string();
  const std::string embedder = (ardvex::testing::test_models_dir() / "tiny-bert.gguf").string();
  ServeProcess serve(home.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));

  auto embedded = client.Post("/v1/embeddings", with_key(),
                              nlohmann::json{{"model", embedder}, {"input", "hello"}}.dump(), "application/json");
  ASSERT_TRUE(embedded) << serve.stderr_text();
  ASSERT_EQ(embedded->status, 200) << embedded->body;

  // Both models answer requests now, so both are listed, and each by its id.
  auto listed = client.Get("/v1/models", with_key());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body;
  std::map<std::string, nlohmann::json> entries;
  const auto list = nlohmann::json::parse(listed->body);
  for (const auto& entry : list["data"]) entries[entry["id"].get<std::string>()] = entry;
  ASSERT_EQ(entries.size(), 2u) << listed->body;
  EXPECT_EQ(entries[model]["object"], "model") << listed->body;
  EXPECT_EQ(entries[model]["owned_by"], "ardvex") << listed->body;
  EXPECT_EQ(entries[model]["category"], "通用对话") << listed->body;
  EXPECT_EQ(entries[embedder]["category"], "嵌入检索") << listed->body;
  for (const auto& [id, entry] : entries) {
    std::string escaped;
    for (char c : id) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
    for (const std::string& path : {"/v1/models/" + id, "/v1/models/" + escaped}) {
      SCOPED_TRACE(path);
      auto one = client.Get(path, with_key());
      ASSERT_TRUE(one);
      ASSERT_EQ(one->status, 200) << one->body;
      EXPECT_EQ(nlohmann::json::parse(one->body), entry);
    }
  }
  auto unknown = client.Get("/v1/models/gpt-4o", with_key());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404) << unknown->body;
  EXPECT_EQ(nlohmann::json::parse(unknown->body)["error"]["code"], "model_not_found") << unknown->body;

  nlohmann::json chat = nlohmann::json::parse(chat_body(false));
  chat["model"] = "gpt-4o";
  auto answered = client.Post("/v1/chat/completions", with_key(), chat.dump(), "application/json");
  ASSERT_TRUE(answered) << serve.stderr_text();
  ASSERT_EQ(answered->status, 200) << answered->body;
  EXPECT_EQ(nlohmann::json::parse(answered->body)["model"], model) << answered->body;
  EXPECT_TRUE(hub.requests().empty()) << hub.requests().front().endpoint << " " << hub.requests().front().path;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// A NUL in a model name used to cut the path short at the file open
// (/etc/passwd\0.gguf opened /etc/passwd), and a line break in client text
// could forge log lines. Names with control characters are refused on every
// route that takes one; what a client sends reaches the log escaped.
TEST(ServeEndToEndProcess, ControlCharactersInModelNamesAreRefusedAndCannotForgeLogLines) {
  ardvex::testing::TempHome home;
  const std::string model = ardvex::testing::tiny_chat_model().string();
  ServeProcess serve(home.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const std::string forged_time = "2026-12-16T08:01:02.000000Z";
  const std::vector<std::pair<std::string, std::string_view>> names = {
      {std::string("/etc/passwd\0.gguf", 17), kModelNameControlText},
      {"gpt-4o\n" + forged_time + " ERROR ardvex::serve: forged", kModelNameControlText},
      {"\x1b[2Jqwen", kModelNameControlText},
      {"nel\u0085", kModelNameControlText},
      {"gpt-" + std::string(10240, '4'), kModelNameTooLongText},
  };
  struct Route {
    std::string path;
    nlohmann::json body;
  };
  const nlohmann::json messages = {{{"role", "user"}, {"content", "Hello"}}};
  const Route routes[] = {
      {"/v1/chat/completions", {{"messages", messages}, {"max_tokens", 4}}},
      {"/v1/chat/completions", {{"messages", messages}, {"max_tokens", 4}, {"stream", true}}},
      {"/v1/messages", {{"messages", messages}, {"max_tokens", 4}}},
      {"/v1/messages/count_tokens", {{"messages", messages}}},
      {"/v1/responses", {{"input", "Hello"}, {"max_output_tokens", 4}}},
      {"/v1/embeddings", {{"input", "Hello"}}},
  };
  for (const auto& [name, refusal] : names) {
    for (const Route& route : routes) {
      SCOPED_TRACE(route.path + " " + route.body.dump() + " " + nlohmann::json(name.substr(0, 64)).dump());
      nlohmann::json body = route.body;
      body["model"] = name;
      auto res = client.Post(route.path, with_key(), body.dump(), "application/json");
      ASSERT_TRUE(res) << serve.stderr_text();
      EXPECT_EQ(res->status, 400);
      EXPECT_NE(res->body.find(std::string(refusal)), std::string::npos) << res->body.substr(0, 300);
      EXPECT_LT(res->body.size(), 1024u);
    }
    SCOPED_TRACE("admin load");
    const httplib::Headers token = {{"x-admin-token", serve.info().token}};
    auto load = client.Post("/admin/load", token, nlohmann::json{{"model", name}}.dump(), "application/json");
    ASSERT_TRUE(load);
    EXPECT_EQ(load->status, 400);
    const nlohmann::json expected = {{"error", std::string(refusal)}};
    EXPECT_EQ(load->body, expected.dump());
  }
  // A client's path reaches the runner's request log decoded; a line break
  // in it stays inside its line. (The front's /v1 route takes no line breaks,
  // so this goes to the runner's port directly, with its secret.)
  const auto runners = serve.children();
  ASSERT_EQ(runners.size(), 1u);
  const auto secret = ServeProcess::start_environment_value(runners.front(), kRunnerSecretEnv);
  const auto runner_port = serve.latest_runner_port();
  ASSERT_TRUE(secret && runner_port) << serve.stderr_text();
  httplib::Client runner("127.0.0.1", *runner_port);
  auto odd = runner.Get("/v1/models%0A" + forged_time + "%20ERROR%20ardvex::serve:%20forged",
                        httplib::Headers{{std::string(kRunnerSecretHeader), *secret}});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status, 404);

  // The refused names reached no load: the model loaded at start still answers.
  auto status = client.Get("/admin/status", httplib::Headers{{"x-admin-token", serve.info().token}});
  ASSERT_TRUE(status);
  EXPECT_TRUE(nlohmann::json::parse(status->body)["load_error"].is_null()) << status->body;
  auto res = client.Post("/v1/chat/completions", with_key(), chat_body(false), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;

  const std::string log = serve.stderr_text();
  EXPECT_EQ(log.find("\n" + forged_time), std::string::npos) << log;
  EXPECT_NE(log.find("path=/v1/models\\n" + forged_time + " ERROR ardvex::serve: forged"), std::string::npos)
      << log;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
