// What clients send is used or refused, never dropped: pictures inside tool
// results, content of types no route reads, pictures where they cannot be
// used, the sampling members of llama.cpp-based servers and answers of white
// space, over real HTTP against `ardvex serve` on the tiny vision model (the
// tiny chat model with its generated projector), the same model without the
// projector, and generated models whose greedy answers are known.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "../http/picture_fixtures.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/http/request_image.hpp"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"
#include "vision_library.hpp"

namespace ardvex::serve::client_content {
namespace {

using nlohmann::json;
using testing::ServeProcess;

std::vector<uint8_t> stripes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 3) % w * 255 / w);
  return px;
}

struct Answer {
  int status = 0;
  std::string body;
  json parsed;
};

class ServeClientContentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed = testing::install_tiny_vision_library();
    ASSERT_FALSE(failed.has_value()) << *failed;
    serve_ = std::make_unique<ServeProcess>(home_.path());
    ASSERT_TRUE(serve_->wait_serving()) << serve_->stderr_text();
  }
  void TearDown() override {
    if (!serve_) return;
    ::kill(serve_->pid(), SIGINT);
    EXPECT_EQ(serve_->child().wait(), 0) << serve_->stderr_text();
  }

  Answer post(const std::string& path, const json& body) {
    httplib::Client client("127.0.0.1", serve_->port());
    client.set_read_timeout(std::chrono::seconds(300));
    const httplib::Headers headers = {{"Authorization", "Bearer " + std::string(fallback_api_key())},
                                      {"anthropic-version", "2023-06-01"}};
    auto res = client.Post(path, headers, body.dump(), "application/json");
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.parsed = json::parse(res->body, nullptr, false);
    return a;
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<ServeProcess> serve_;
};

const std::string kPng = http::encode_png(stripes(40, 30), 40, 30, 3).value();

json image_block(const std::string& bytes) {
  return {{"type", "image"},
          {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", http::test::encode_base64(bytes)}}}};
}
const json kScreenText = {{"type", "text"}, {"text", "the screen"}};

// A tool's answer holding `result`, after the call it answers.
json tool_result_request(const std::string& model, json result) {
  return {{"model", model},
          {"max_tokens", 1},
          {"messages",
           {{{"role", "user"}, {"content", "What is on my screen?"}},
            {{"role", "assistant"},
             {"content", {{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "screenshot"}, {"input", json::object()}}}}},
            {{"role", "user"},
             {"content", {{{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", std::move(result)}}}}}}}};
}
json top_level_request(const std::string& model, json content) {
  return {{"model", model}, {"max_tokens", 1}, {"messages", {{{"role", "user"}, {"content", std::move(content)}}}}};
}

uint64_t input_tokens(const Answer& a) {
  const json& usage = a.parsed.at("usage");
  if (usage.contains("prompt_tokens")) return usage.at("prompt_tokens").get<uint64_t>();
  return usage.at("input_tokens").get<uint64_t>();
}

std::string answer_text(const Answer& a) {
  if (a.parsed.contains("choices")) return a.parsed.at("choices").at(0).at("message").at("content").get<std::string>();
  if (a.parsed.contains("output")) return a.parsed.at("output").at(0).at("content").at(0).at("text").get<std::string>();
  return a.parsed.at("content").at(0).at("text").get<std::string>();
}

std::string error_message(const Answer& a) {
  return a.parsed.is_object() && a.parsed.contains("error") ? a.parsed["error"].value("message", std::string())
                                                            : std::string();
}

json with(json body, const json& members) {
  body.update(members);
  return body;
}
json chat(const json& members, const std::string& text = "hi") {
  return with({{"model", "tinytext:v1"}, {"max_tokens", 16}, {"messages", {{{"role", "user"}, {"content", text}}}}},
              members);
}
json responses(const json& members) {
  return with({{"model", "tinytext:v1"}, {"max_output_tokens", 16}, {"input", "hi"}}, members);
}

TEST_F(ServeClientContentProcess, WhatClientsSendIsUsedOrRefused) {
  using Post = std::function<Answer(const std::string&, const json&)>;
  struct Case {
    std::string name;
    std::string path;
    json body;
    int status;
    std::vector<std::string> named;  // texts the answer must hold
    // More to hold of a 200 answer, or of the refusal, asking the server again.
    std::function<void(const Answer&, const Post&)> check = {};
  };
  const auto data_url = http::test::png_data_url(kPng);
  const json chat_image = {{"type", "image_url"}, {"image_url", {{"url", data_url}}}};
  std::string too_long;
  for (int i = 0; i < 5000; ++i) too_long += "hello ";
  const auto same_twice = [](const Answer& first, const Post& post, const std::string& path, const json& body) {
    const Answer again = post(path, body);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(answer_text(again), answer_text(first));
  };
  const std::vector<Case> cases = {
      {"a picture in a tool result grows the prompt as at the top level",
       "/v1/messages",
       tool_result_request("tinyvision:v1", {kScreenText, image_block(kPng)}),
       200,
       {},
       [](const Answer& with_picture, const Post& post) {
         const Answer without = post("/v1/messages", tool_result_request("tinyvision:v1", {kScreenText}));
         const Answer top = post("/v1/messages", top_level_request("tinyvision:v1", {kScreenText, image_block(kPng)}));
         const Answer top_without = post("/v1/messages", top_level_request("tinyvision:v1", {kScreenText}));
         ASSERT_EQ(without.status, 200) << without.body;
         ASSERT_EQ(top.status, 200) << top.body;
         ASSERT_EQ(top_without.status, 200) << top_without.body;
         const uint64_t growth = input_tokens(with_picture) - input_tokens(without);
         EXPECT_GE(growth, 16u) << "the projector's tokens of one picture";
         EXPECT_EQ(growth, input_tokens(top) - input_tokens(top_without));
       }},
      {"a picture in a tool result is refused by a text-only model as at the top level",
       "/v1/messages",
       tool_result_request("tinytext:v1", {kScreenText, image_block(kPng)}),
       400,
       {"tinytext"},
       [](const Answer& refused, const Post& post) {
         const Answer top = post("/v1/messages", top_level_request("tinytext:v1", {kScreenText, image_block(kPng)}));
         EXPECT_EQ(top.status, 400) << top.body;
         EXPECT_EQ(error_message(refused), error_message(top));
         EXPECT_EQ(refused.parsed["type"], "error") << refused.body;
       }},
      {"bytes of no picture in a tool result are refused as at the top level",
       "/v1/messages",
       tool_result_request("tinyvision:v1", {kScreenText, image_block("not a picture at all")}),
       400,
       {"图像解码失败"},
       [](const Answer& refused, const Post& post) {
         const Answer top = post("/v1/messages", top_level_request("tinyvision:v1", {image_block("not a picture at all")}));
         EXPECT_EQ(top.status, 400) << top.body;
         EXPECT_EQ(error_message(refused), error_message(top));
       }},
      {"a tool result's block of an unknown type",
       "/v1/messages",
       tool_result_request("tinytext:v1", {kScreenText, {{"type", "search_result"}, {"text", "x"}}}),
       400,
       {"messages[2].content[0].content[1].type", "search_result"}},
      {"chat: a part of an unknown type",
       "/v1/chat/completions",
       chat({{"messages",
              {{{"role", "user"},
                {"content",
                 {{{"type", "text"}, {"text", "what happens?"}},
                  {{"type", "video_url"}, {"video_url", {{"url", "data:video/mp4;base64,AAAA"}}}}}}}}}}),
       400,
       {"messages[0].content[1].type", "video_url"}},
      {"Messages: a block of an unknown type",
       "/v1/messages",
       top_level_request("tinytext:v1", {kScreenText, {{"type", "video"}, {"source", {{"type", "base64"}}}}}),
       400,
       {"messages[0].content[1].type", "video"}},
      {"Responses: a part of an unknown type",
       "/v1/responses",
       responses({{"input",
                   {{{"role", "user"},
                     {"content",
                      {{{"type", "input_text"}, {"text", "what happens?"}},
                       {{"type", "input_video"}, {"video_url", "data:video/mp4;base64,AAAA"}}}}}}}}),
       400,
       {"input[0].content[1].type", "input_video"}},
      {"Responses: an item reference",
       "/v1/responses",
       responses({{"input",
                   {{{"role", "user"}, {"content", "hi"}}, {{"type", "item_reference"}, {"id", "msg_abc"}}}}}),
       400,
       {"input[1].type", "item_reference"}},
      {"Responses: an item of an unknown type",
       "/v1/responses",
       responses({{"input",
                   {{{"type", "mcp_call"}, {"id", "mcp_1"}, {"name", "search"}, {"server_label", "s"}},
                    {{"role", "user"}, {"content", "hi"}}}}}),
       400,
       {"input[0].type", "mcp_call"}},
      {"chat: a picture in a system message",
       "/v1/chat/completions",
       chat({{"model", "tinyvision:v1"},
             {"messages",
              {{{"role", "system"}, {"content", {{{"type", "text"}, {"text", "be brief"}}, chat_image}}},
               {{"role", "user"}, {"content", "hi"}}}}}),
       400,
       {"system"}},
      {"Responses: a picture in a developer message",
       "/v1/responses",
       responses({{"model", "tinyvision:v1"},
                  {"input",
                   {{{"role", "developer"},
                     {"content", {{{"type", "input_image"}, {"image_url", data_url}}}}},
                    {{"role", "user"}, {"content", "hi"}}}}}),
       400,
       {"developer 消息"}},
      {"chat: a conversation with a picture longer than the context",
       "/v1/chat/completions",
       chat({{"model", "tinyvision:v1"},
             {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", too_long}}, chat_image}}}}}}),
       400,
       {"input_too_large"},
       [&](const Answer& refused, const Post& post) {
         const Answer text_only = post("/v1/chat/completions", chat({{"model", "tinyvision:v1"}}, too_long));
         EXPECT_EQ(text_only.status, 400) << text_only.body;
         EXPECT_EQ(refused.parsed["error"]["code"], text_only.parsed["error"]["code"]) << refused.body;
         EXPECT_EQ(refused.parsed["error"]["type"], text_only.parsed["error"]["type"]) << refused.body;
       }},
      // The tiny model's logits lie within a few tenths of each other, so at
      // temperature 1 two answers of sixteen tokens differ unless only the
      // likeliest token may be drawn.
      {"chat: top_k 1 makes two answers at temperature 1 equal",
       "/v1/chat/completions",
       chat({{"temperature", 1}, {"top_k", 1}}),
       200,
       {},
       [&](const Answer& first, const Post& post) {
         const Answer a = post("/v1/chat/completions", chat({{"temperature", 1}}));
         const Answer b = post("/v1/chat/completions", chat({{"temperature", 1}}));
         EXPECT_NE(answer_text(a), answer_text(b)) << "sampling at temperature 1 draws at random";
         same_twice(first, post, "/v1/chat/completions", chat({{"temperature", 1}, {"top_k", 1}}));
       }},
      {"Responses: top_k 1 makes two answers at temperature 1 equal",
       "/v1/responses",
       responses({{"temperature", 1}, {"top_k", 1}}),
       200,
       {},
       [&](const Answer& first, const Post& post) {
         const Answer a = post("/v1/responses", responses({{"temperature", 1}}));
         const Answer b = post("/v1/responses", responses({{"temperature", 1}}));
         EXPECT_NE(answer_text(a), answer_text(b)) << "sampling at temperature 1 draws at random";
         same_twice(first, post, "/v1/responses", responses({{"temperature", 1}, {"top_k", 1}}));
       }},
      // Only tokens as likely as the likeliest may be drawn: the greedy answer.
      {"chat: min_p changes a seeded answer",
       "/v1/chat/completions",
       chat({{"temperature", 1}, {"seed", 7}, {"min_p", 1.0}}),
       200,
       {},
       [&](const Answer& narrowed, const Post& post) {
         const Answer seeded = post("/v1/chat/completions", chat({{"temperature", 1}, {"seed", 7}}));
         const Answer greedy = post("/v1/chat/completions", chat({{"temperature", 0}}));
         ASSERT_EQ(seeded.status, 200) << seeded.body;
         ASSERT_EQ(greedy.status, 200) << greedy.body;
         EXPECT_NE(answer_text(seeded), answer_text(greedy));
         EXPECT_EQ(answer_text(narrowed), answer_text(greedy));
       }},
      {"chat: repeat_penalty changes a seeded answer",
       "/v1/chat/completions",
       chat({{"temperature", 0}, {"seed", 7}, {"repeat_penalty", 4.0}}),
       200,
       {},
       [&](const Answer& penalised, const Post& post) {
         const Answer plain = post("/v1/chat/completions", chat({{"temperature", 0}, {"seed", 7}, {"repeat_penalty", 1.0}}));
         ASSERT_EQ(plain.status, 200) << plain.body;
         EXPECT_NE(answer_text(penalised), answer_text(plain));
       }},
      {"chat: prediction is refused by name",
       "/v1/chat/completions",
       chat({{"prediction", {{"type", "content"}, {"content", "hi there"}}}}),
       400,
       {"prediction"}},
      {"Messages: mcp_servers is refused by name",
       "/v1/messages",
       with(top_level_request("tinytext:v1", "hi"),
            {{"mcp_servers", {{{"type", "url"}, {"url", "https://mcp.example/sse"}, {"name", "x"}}}}}),
       400,
       {"mcp_servers"}},
      {"Responses: an answer of white space keeps it",
       "/v1/responses",
       {{"model", (ardvex::testing::test_models_dir() / "tiny-qwen2-blank.gguf").string()},
        {"input", "hi"},
        {"temperature", 0},
        {"max_output_tokens", 8}},
       200,
       {},
       [](const Answer& blank, const Post&) {
         EXPECT_EQ(answer_text(blank), std::string(8, '\n')) << blank.body;
         EXPECT_EQ(blank.parsed["output_text"], std::string(8, '\n')) << blank.body;
       }},
      {"Responses: a call's output given as parts is its text",
       "/v1/responses",
       responses({{"input",
                   {{{"role", "user"}, {"content", "weather?"}},
                    {{"type", "function_call"}, {"call_id", "call_1"}, {"name", "weather"}, {"arguments", "{}"}},
                    {{"type", "function_call_output"},
                     {"call_id", "call_1"},
                     {"output", {{{"type", "input_text"}, {"text", "sunny"}}}}}}}}),
       200,
       {},
       [](const Answer& parts, const Post& post) {
         const Answer text = post("/v1/responses",
                                  responses({{"input",
                                              {{{"role", "user"}, {"content", "weather?"}},
                                               {{"type", "function_call"},
                                                {"call_id", "call_1"},
                                                {"name", "weather"},
                                                {"arguments", "{}"}},
                                               {{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "sunny"}}}}}));
         ASSERT_EQ(text.status, 200) << text.body;
         EXPECT_EQ(input_tokens(parts), input_tokens(text));
       }},
  };
  const Post post = [this](const std::string& path, const json& body) { return this->post(path, body); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = post(c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (a.status != c.status) continue;
    for (const auto& name : c.named) EXPECT_NE(a.body.find(name), std::string::npos) << name << " in " << a.body;
    if (c.check) c.check(a, post);
  }
}

}  // namespace
}  // namespace ardvex::serve::client_content
