// Image chat through `ardvex serve` on the tiny vision model (the tiny chat
// model with its generated projector, installed as a catalog model): the
// request shapes the official OpenAI and Anthropic clients send, a WebP that
// the server turns into a PNG the vision library reads, and the refusal of a
// model that has no projector.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "../http/picture_fixtures.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/http/request_image.hpp"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::ServeProcess;

std::vector<uint8_t> stripes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 3) % w * 255 / w);
  return px;
}

class ServeImageChatProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    config.image_max_px = 256;
    ASSERT_TRUE(save_config(config).has_value());
    using ardvex::testing::LibraryModel;
    const std::vector<LibraryModel> library = {
        {"tinyvision",
         "v1",
         {},
         models::Category::chat,
         {{ardvex::testing::tiny_chat_model()},
          {ardvex::testing::tiny_vision_projector(), models::Consumer::llamacpp_mmproj}}},
        {"tinytext", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}},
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

  httplib::Result post(const std::string& path, const nlohmann::json& body, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", serve_->port());
    client.set_read_timeout(std::chrono::seconds(300));
    return client.Post(path, headers, body.dump(), "application/json");
  }
  static httplib::Headers openai_headers() {
    return {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  }
  static httplib::Headers anthropic_headers() {
    return {{"x-api-key", std::string(fallback_api_key())}, {"anthropic-version", "2023-06-01"}};
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<ServeProcess> serve_;
};

TEST_F(ServeImageChatProcess, OpenAiChatWithAWebpAndAPng) {
  // Wider than image_max_px: decoded, shrunk and sent on as a PNG.
  const std::string webp = http::test::encode_webp(stripes(600, 40), 600, 40, 3);
  ASSERT_FALSE(webp.empty());
  const std::string png = http::encode_png(stripes(40, 30), 40, 30, 3).value();
  const nlohmann::json request = {
      {"model", "tinyvision:v1"},
      {"messages",
       {{{"role", "user"},
         {"content",
          {{{"type", "text"}, {"text", "What is in these images?"}},
           {{"type", "image_url"},
            {"image_url",
             {{"url", "data:image/webp;base64," + http::test::encode_base64(webp)}, {"detail", "auto"}}}},
           {{"type", "image_url"}, {"image_url", {{"url", http::test::png_data_url(png)}}}}}}}}},
      {"max_tokens", 4},
      {"temperature", 0}};
  auto res = post("/v1/chat/completions", request, openai_headers());
  ASSERT_TRUE(res) << serve_->stderr_text();
  ASSERT_EQ(res->status, 200) << res->body << serve_->stderr_text();
  const auto reply = nlohmann::json::parse(res->body);
  EXPECT_EQ(reply["model"], "tinyvision:v1");
  EXPECT_FALSE(reply["choices"][0]["message"]["content"].get<std::string>().empty()) << res->body;
  // Two pictures of 16 projector tokens each are part of the prompt.
  EXPECT_GT(reply["usage"]["prompt_tokens"].get<int>(), 32) << res->body;
  EXPECT_GT(reply["usage"]["completion_tokens"].get<int>(), 0) << res->body;

  // Streamed, as the client's stream helper asks for it.
  nlohmann::json streamed = request;
  streamed["stream"] = true;
  streamed["stream_options"] = {{"include_usage", true}};
  auto chunks = post("/v1/chat/completions", streamed, openai_headers());
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->status, 200) << chunks->body;
  std::string content;
  std::istringstream lines(chunks->body);
  bool done = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("data: ")) continue;
    if (line == "data: [DONE]") {
      done = true;
      continue;
    }
    const auto chunk = nlohmann::json::parse(line.substr(6));
    for (const auto& c : chunk["choices"]) {
      if (c["delta"].contains("content") && c["delta"]["content"].is_string())
        content += c["delta"]["content"];
    }
  }
  EXPECT_TRUE(done) << chunks->body;
  EXPECT_FALSE(content.empty()) << chunks->body;
}

TEST_F(ServeImageChatProcess, AnthropicMessageWithABase64Image) {
  const std::string png = http::encode_png(stripes(300, 20), 300, 20, 3).value();
  const nlohmann::json request = {
      {"model", "tinyvision:v1"},
      {"max_tokens", 4},
      {"messages",
       {{{"role", "user"},
         {"content",
          {{{"type", "image"},
            {"source",
             {{"type", "base64"}, {"media_type", "image/png"}, {"data", http::test::encode_base64(png)}}}},
           {{"type", "text"}, {"text", "Describe this image."}}}}}}}};
  auto res = post("/v1/messages", request, anthropic_headers());
  ASSERT_TRUE(res) << serve_->stderr_text();
  ASSERT_EQ(res->status, 200) << res->body << serve_->stderr_text();
  const auto reply = nlohmann::json::parse(res->body);
  EXPECT_EQ(reply["type"], "message");
  EXPECT_EQ(reply["role"], "assistant");
  ASSERT_FALSE(reply["content"].empty()) << res->body;
  EXPECT_EQ(reply["content"][0]["type"], "text");
  EXPECT_FALSE(reply["content"][0]["text"].get<std::string>().empty()) << res->body;
  EXPECT_GT(reply["usage"]["input_tokens"].get<int>(), 16) << res->body;
}

TEST_F(ServeImageChatProcess, ModelWithoutProjectorRefusesImages) {
  const std::string png = http::encode_png(stripes(8, 8), 8, 8, 3).value();
  const nlohmann::json request = {
      {"model", "tinytext:v1"},
      {"messages",
       {{{"role", "user"},
         {"content",
          {{{"type", "text"}, {"text", "What is this?"}},
           {{"type", "image_url"}, {"image_url", {{"url", http::test::png_data_url(png)}}}}}}}}},
      {"max_tokens", 2}};
  auto res = post("/v1/chat/completions", request, openai_headers());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400) << res->body;
  EXPECT_NE(res->body.find("tinytext"), std::string::npos) << res->body;
}

}  // namespace
}  // namespace ardvex::serve
