// Chats through `ardvex serve` on tiny models that carry real makers' chat
// templates: a plain chat on the Llama 3.1 template costs exactly the prompt
// its makers' renderer gives, a conversation a template refuses answers 400
// with the template's message on the chat, Messages and Responses routes, a
// template that uses loop controls answers, and MiniCPM5, which prints each
// call argument itself, costs its makers' prompt for arguments of every kind.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/reference_renderer.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "llama.h"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::ServeProcess;

constexpr const char* kSystem = "You are a helpful assistant.";
constexpr const char* kQuestion = "Hello, who are you?";

struct ModelFree {
  void operator()(llama_model* m) const { llama_model_free(m); }
};

std::string token_text(const llama_vocab* vocab, llama_token token) {
  std::string buf(64, '\0');
  const int32_t n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int32_t>(buf.size()), 0, true);
  buf.resize(static_cast<std::size_t>(std::max(0, n)));
  return buf;
}

const std::vector<protocol::ChatMessage>& plain_chat() {
  static const std::vector<protocol::ChatMessage> messages = {{"system", kSystem, {}, {}, {}},
                                                              {"user", kQuestion, {}, {}, {}}};
  return messages;
}

// The reference renderer's prompt for `messages` and `tools` on the model's
// own template, tokenized as the engine tokenizes a prompt whose conversation
// holds no control text.
std::optional<std::size_t> reference_prompt_tokens(const std::filesystem::path& model_path,
                                                   const std::vector<protocol::ChatMessage>& messages,
                                                   const std::vector<nlohmann::ordered_json>& tools = {}) {
  llama_backend_init();
  llama_model_params params = llama_model_default_params();
  params.vocab_only = true;
  std::unique_ptr<llama_model, ModelFree> model(llama_model_load_from_file(model_path.c_str(), params));
  if (!model) return std::nullopt;
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const std::string tmpl = llama_model_chat_template(model.get(), nullptr);
  const std::string bos = token_text(vocab, llama_vocab_bos(vocab));
  const std::string eos = token_text(vocab, llama_vocab_eos(vocab));
  protocol::ChatRenderInput input{.template_source = tmpl,
                                  .messages = messages,
                                  .bos_token = bos,
                                  .eos_token = eos,
                                  .tools = {},
                                  .enable_thinking = std::nullopt,
                                  .add_generation_prompt = true};
  // Null contents as None where the template takes None, else as "".
  input.null_content_as_none = true;
  auto rendered =
      ardvex::testing::reference::render({{tmpl, ardvex::testing::reference::client_context(input, tools)}});
  if (rendered.size() == 1 && !rendered[0].text) {
    input.null_content_as_none = false;
    rendered = ardvex::testing::reference::render(
        {{tmpl, ardvex::testing::reference::client_context(input, tools)}});
  }
  if (rendered.size() != 1 || !rendered[0].text) return std::nullopt;
  const std::string& text = *rendered[0].text;
  std::vector<llama_token> tokens(text.size() + 16);
  const int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                   static_cast<int32_t>(tokens.size()), false, true);
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

class ServeMakerTemplateProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    ASSERT_TRUE(save_config(config).has_value());
    using ardvex::testing::LibraryModel;
    const auto models = ardvex::testing::test_models_dir();
    const std::vector<LibraryModel> library = {
        {"llama31", "v1", {}, models::Category::chat, {{models / "tiny-llama31.gguf"}}},
        {"gemma2", "v1", {}, models::Category::chat, {{models / "tiny-gemma2.gguf"}}},
        {"r7b", "v1", {}, models::Category::chat, {{models / "tiny-r7b.gguf"}}},
        {"qwen3", "v1", {}, models::Category::chat, {{models / "tiny-qwen2-tools.gguf"}}},
        {"minicpm5", "v1", {}, models::Category::chat, {{models / "tiny-minicpm5.gguf"}}},
    };
    auto installed = ardvex::testing::install_model_library(library);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    serve_ = std::make_unique<ServeProcess>(home_.path());
    ASSERT_TRUE(serve_->wait_serving()) << serve_->stderr_text();
  }
  void TearDown() override {
    if (!serve_) return;
    ::kill(serve_->pid(), SIGINT);
    EXPECT_EQ(serve_->child().wait(), 0) << serve_->stderr_text();
  }

  httplib::Result post(const std::string& path, const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", serve_->port());
    client.set_read_timeout(std::chrono::seconds(300));
    const httplib::Headers headers = {{"Authorization", "Bearer " + std::string(fallback_api_key())},
                                      {"x-api-key", std::string(fallback_api_key())},
                                      {"anthropic-version", "2023-06-01"}};
    return client.Post(path, headers, body.dump(), "application/json");
  }

  // Posts a chat-completions body as it stands and expects its prompt to
  // cost `expected` tokens.
  void expect_prompt_tokens(const std::string& body, std::size_t expected) {
    httplib::Client client("127.0.0.1", serve_->port());
    client.set_read_timeout(std::chrono::seconds(300));
    auto res =
        client.Post("/v1/chat/completions", {{"Authorization", "Bearer " + std::string(fallback_api_key())}},
                    body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body << serve_->stderr_text();
    const auto reply = nlohmann::json::parse(res->body);
    EXPECT_EQ(reply["usage"]["prompt_tokens"].get<std::size_t>(), expected) << res->body;
  }

  // A system message and a question, as chat completions.
  httplib::Result post_plain_chat(const std::string& model) {
    return post("/v1/chat/completions",
                {{"model", model},
                 {"max_tokens", 4},
                 {"messages",
                  {{{"role", "system"}, {"content", kSystem}}, {{"role", "user"}, {"content", kQuestion}}}}});
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<ServeProcess> serve_;
};

TEST_F(ServeMakerTemplateProcess, PlainChatOnLlama31CostsTheReferencePrompt) {
  const auto expected =
      reference_prompt_tokens(ardvex::testing::test_models_dir() / "tiny-llama31.gguf", plain_chat());
  ASSERT_TRUE(expected.has_value());
  auto res = post_plain_chat("llama31:v1");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body << serve_->stderr_text();
  const auto reply = nlohmann::json::parse(res->body);
  EXPECT_EQ(reply["usage"]["prompt_tokens"].get<std::size_t>(), *expected) << res->body;
}

// The template prints the client's tool definition and call arguments with
// their members in the client's order, as the makers' renderer does.
TEST_F(ServeMakerTemplateProcess, ToolRoundTripOnQwen3CostsTheReferencePrompt) {
  const auto tool = nlohmann::ordered_json::parse(R"({"type": "function", "function": {
      "name": "get_weather", "description": "Weather forecast for a place",
      "parameters": {"type": "object", "required": ["location"],
                     "properties": {"location": {"type": "string"}, "date": {"type": "string"}}}}})");
  const std::string arguments = R"({"location": "São Paulo", "date": "2026-07-04"})";
  std::vector<protocol::ChatMessage> messages = {
      {"user", "Weather in São Paulo today?", {}, {}, {}},
      {"assistant", "", {}, {{"call0abcd", "get_weather", arguments}}, {}},
      {"tool", R"({"temperature": 18})", {}, {}, "call0abcd"},
      {"user", "Should I take an umbrella?", {}, {}, {}},
  };
  const auto expected =
      reference_prompt_tokens(ardvex::testing::test_models_dir() / "tiny-qwen2-tools.gguf", messages, {tool});
  ASSERT_TRUE(expected.has_value());
  // The request's text as a client writes it, members in this order.
  const std::string body = R"({"model": "qwen3:v1", "max_tokens": 4, "tools": [)" + tool.dump() +
                           R"(], "messages": [
      {"role": "user", "content": "Weather in São Paulo today?"},
      {"role": "assistant", "content": null, "tool_calls": [{"id": "call0abcd", "type": "function",
        "function": {"name": "get_weather", "arguments": )" +
                           nlohmann::json(arguments).dump() + R"(}}]},
      {"role": "tool", "tool_call_id": "call0abcd", "content": "{\"temperature\": 18}"},
      {"role": "user", "content": "Should I take an umbrella?"}]})";
  expect_prompt_tokens(body, *expected);
}

// The template prints each argument as Jinja2 prints its value: a list and
// an object in Python's form, not glued or empty.
TEST_F(ServeMakerTemplateProcess, TypedArgumentsOnMiniCpm5CostTheReferencePrompt) {
  const auto tool = nlohmann::ordered_json::parse(R"({"type": "function", "function": {
      "name": "get_weather", "description": "Weather forecast for a place",
      "parameters": {"type": "object", "required": ["location"],
                     "properties": {"location": {"type": "string"}, "fields": {"type": "array"},
                                    "options": {"type": "object"}}}}})");
  const std::string arguments =
      R"({"location": "Zürich", "fields": ["temperature", "wind"], "options": {"unit": "celsius", "days": 2}})";
  protocol::ChatMessage call{"assistant", "", {}, {{"call0abcd", "get_weather", arguments}}, {}};
  call.null_content = true;
  std::vector<protocol::ChatMessage> messages = {
      {"user", "Weather in Zürich?", {}, {}, {}},
      call,
      {"tool", R"({"temperature": 18})", {}, {}, "call0abcd"},
  };
  const auto expected =
      reference_prompt_tokens(ardvex::testing::test_models_dir() / "tiny-minicpm5.gguf", messages, {tool});
  ASSERT_TRUE(expected.has_value());
  const std::string body = R"({"model": "minicpm5:v1", "max_tokens": 4, "tools": [)" + tool.dump() +
                           R"(], "messages": [
      {"role": "user", "content": "Weather in Zürich?"},
      {"role": "assistant", "content": null, "tool_calls": [{"id": "call0abcd", "type": "function",
        "function": {"name": "get_weather", "arguments": )" +
                           nlohmann::json(arguments).dump() + R"(}}]},
      {"role": "tool", "tool_call_id": "call0abcd", "content": "{\"temperature\": 18}"}]})";
  expect_prompt_tokens(body, *expected);
}

TEST_F(ServeMakerTemplateProcess, RefusedConversationIsTheRequestsFault) {
  constexpr std::string_view kMessage = "System role not supported";
  struct Case {
    std::string path;
    nlohmann::json body;
  };
  const Case cases[] = {
      {"/v1/chat/completions",
       {{"model", "gemma2:v1"},
        {"max_tokens", 4},
        {"messages",
         {{{"role", "system"}, {"content", kSystem}}, {{"role", "user"}, {"content", kQuestion}}}}}},
      {"/v1/messages",
       {{"model", "gemma2:v1"},
        {"max_tokens", 4},
        {"system", kSystem},
        {"messages", {{{"role", "user"}, {"content", kQuestion}}}}}},
      {"/v1/messages/count_tokens",
       {{"model", "gemma2:v1"},
        {"system", kSystem},
        {"messages", {{{"role", "user"}, {"content", kQuestion}}}}}},
      {"/v1/responses",
       {{"model", "gemma2:v1"}, {"max_output_tokens", 16}, {"instructions", kSystem}, {"input", kQuestion}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = post(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    const auto body = nlohmann::json::parse(res->body);
    EXPECT_NE(body["error"]["message"].get<std::string>().find(kMessage), std::string::npos) << res->body;
    EXPECT_EQ(body["error"]["type"], "invalid_request_error") << res->body;
  }
  // Without the system message the same model answers.
  auto res = post("/v1/chat/completions", {{"model", "gemma2:v1"},
                                           {"max_tokens", 4},
                                           {"messages", {{{"role", "user"}, {"content", kQuestion}}}}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST_F(ServeMakerTemplateProcess, TemplateWithLoopControlsAnswers) {
  auto res = post_plain_chat("r7b:v1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body << serve_->stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
