// Image chat through `ardvex serve` on the tiny vision model (the tiny chat
// model with its generated projector, installed as a catalog model): the
// request shapes the official OpenAI and Anthropic clients send (chat,
// Messages, token counting and Responses), a WebP that the server turns into
// a PNG the vision library reads, the refusal of a model that has no
// projector, of pictures in counted conversations, and of bytes no picture
// decoder here reads (a video among them) without any video tool started.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../child_process.hpp"
#include "../http/picture_fixtures.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/http/request_image.hpp"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"
#include "vision_library.hpp"

namespace ardvex::serve {
namespace {

using testing::ServeProcess;

std::vector<uint8_t> stripes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 3) % w * 255 / w);
  return px;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ServeImageChatProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // A small real video, made before the server starts.
    video_ = home_.path() / "clip.mp4";
    platform::SpawnOptions make;
    make.program = "/usr/bin/ffmpeg";
    make.args = {
        "-nostdin", "-v",    "error",        "-f", "lavfi", "-i", "testsrc=size=32x32:rate=2:duration=1",
        "-c:v",     "mpeg4", video_.string()};
    auto maker = platform::ChildProcess::spawn(make);
    ASSERT_TRUE(maker.has_value());
    ASSERT_EQ(maker->wait(), 0);
    // Video tools found first on the server's PATH leave a mark when run.
    const auto tools = home_.path() / "video-tools";
    std::filesystem::create_directories(tools);
    tool_marker_ = home_.path() / "video-tool-ran";
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      std::ofstream(tools / name) << "#!/bin/sh\necho \"$0\" >> '" << tool_marker_.string() << "'\nexit 1\n";
      std::filesystem::permissions(tools / name, std::filesystem::perms::owner_all);
    }
    saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (tools.string() + ":" + saved_path_).c_str(), 1);

    const auto failed = testing::install_tiny_vision_library();
    ASSERT_FALSE(failed.has_value()) << *failed;
    serve_ = std::make_unique<ServeProcess>(home_.path());
    ASSERT_TRUE(serve_->wait_serving()) << serve_->stderr_text();
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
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
  // An Anthropic-style image block holding a PNG inline.
  static nlohmann::json png_block(const std::string& png) {
    return {{"type", "image"},
            {"source",
             {{"type", "base64"}, {"media_type", "image/png"}, {"data", http::test::encode_base64(png)}}}};
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<ServeProcess> serve_;
  std::filesystem::path video_;
  std::filesystem::path tool_marker_;
  std::string saved_path_;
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
         {"content", {png_block(png), {{"type", "text"}, {"text", "Describe this image."}}}}}}}};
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

TEST_F(ServeImageChatProcess, TokenCountingRefusesImageBlocks) {
  const std::string png = http::encode_png(stripes(300, 20), 300, 20, 3).value();
  const nlohmann::json broken_source = {{"type", "image"}, {"source", {{"type", "url"}, {"url", "x"}}}};
  for (const nlohmann::json& image : {png_block(png), broken_source, nlohmann::json{{"type", "image"}}}) {
    const nlohmann::json messages = {
        {{"role", "user"}, {"content", {image, {{"type", "text"}, {"text", "Describe this image."}}}}}};
    auto counted = post("/v1/messages/count_tokens", {{"model", "tinyvision:v1"}, {"messages", messages}},
                        anthropic_headers());
    ASSERT_TRUE(counted) << serve_->stderr_text();
    EXPECT_EQ(counted->status, 400) << counted->body;
    const auto body = nlohmann::json::parse(counted->body);
    EXPECT_EQ(body["error"]["type"], "invalid_request_error") << counted->body;
    EXPECT_EQ(body["error"]["message"],
              "count_tokens 暂不支持含图像的消息（图像 token 需实际视觉编码；请依赖生成响应的 "
              "usage.input_tokens）");
  }
  auto text_only = post(
      "/v1/messages/count_tokens",
      {{"model", "tinyvision:v1"}, {"messages", {{{"role", "user"}, {"content", "Describe this image."}}}}},
      anthropic_headers());
  ASSERT_TRUE(text_only);
  ASSERT_EQ(text_only->status, 200) << text_only->body;
  EXPECT_GT(nlohmann::json::parse(text_only->body)["input_tokens"].get<int>(), 0);
}

TEST_F(ServeImageChatProcess, ResponsesInputImageWholeAndStreamed) {
  const std::string webp = http::test::encode_webp(stripes(600, 40), 600, 40, 3);
  ASSERT_FALSE(webp.empty());
  const nlohmann::json request = {
      {"model", "tinyvision:v1"},
      {"input",
       {{{"role", "user"},
         {"content",
          {{{"type", "input_text"}, {"text", "What is in this image?"}},
           {{"type", "input_image"},
            {"image_url", "data:image/webp;base64," + http::test::encode_base64(webp)},
            {"detail", "auto"}}}}}}},
      {"max_output_tokens", 4},
      {"temperature", 0}};
  auto res = post("/v1/responses", request, openai_headers());
  ASSERT_TRUE(res) << serve_->stderr_text();
  ASSERT_EQ(res->status, 200) << res->body << serve_->stderr_text();
  const auto reply = nlohmann::json::parse(res->body);
  EXPECT_EQ(reply["object"], "response");
  EXPECT_EQ(reply["model"], "tinyvision:v1");
  EXPECT_EQ(reply["output"][0]["type"], "message") << res->body;
  // The picture (shrunk to 256 px wide, then the projector's tokens) is part of the prompt.
  EXPECT_GT(reply["usage"]["input_tokens"].get<int>(), 16) << res->body;
  EXPECT_GT(reply["usage"]["output_tokens"].get<int>(), 0) << res->body;

  nlohmann::json streamed = request;
  streamed["stream"] = true;
  auto events = post("/v1/responses", streamed, openai_headers());
  ASSERT_TRUE(events);
  ASSERT_EQ(events->status, 200) << events->body;
  EXPECT_NE(events->body.find("event: response.created"), std::string::npos) << events->body;
  const bool finished = events->body.find("event: response.completed") != std::string::npos ||
                        events->body.find("event: response.incomplete") != std::string::npos;
  EXPECT_TRUE(finished) << events->body;
  EXPECT_EQ(events->body.find("response.failed"), std::string::npos) << events->body;
}

// A picture in a message no picture may stand in is refused under the role
// the client wrote, though a developer message is sent on as a system one.
TEST_F(ServeImageChatProcess, ResponsesPictureInASystemRoleIsRefusedByThatRole) {
  const std::string png = http::encode_png(stripes(8, 8), 8, 8, 3).value();
  for (const std::string role : {"developer", "system"}) {
    SCOPED_TRACE(role);
    const nlohmann::json request = {
        {"model", "tinyvision:v1"},
        {"input",
         {{{"role", role},
           {"content",
            {{{"type", "input_text"}, {"text", "Look."}},
             {{"type", "input_image"}, {"image_url", "data:image/png;base64," + http::test::encode_base64(png)}}}}},
          {{"role", "user"}, {"content", "hi"}}}},
        {"max_output_tokens", 2}};
    auto res = post("/v1/responses", request, openai_headers());
    ASSERT_TRUE(res) << serve_->stderr_text();
    EXPECT_EQ(res->status, 400) << res->body;
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"]["message"],
              role + " 消息不支持图像，请将图像放在用户消息中")
        << res->body;
  }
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

  const nlohmann::json responses = {
      {"model", "tinytext:v1"},
      {"input",
       {{{"role", "user"},
         {"content", {{{"type", "input_image"}, {"image_url", http::test::png_data_url(png)}}}}}}}};
  auto refused = post("/v1/responses", responses, openai_headers());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;
  EXPECT_NE(refused->body.find("tinytext"), std::string::npos) << refused->body;

  const nlohmann::json count = {{"model", "tinytext:v1"},
                                {"messages", {{{"role", "user"}, {"content", {png_block(png)}}}}}};
  auto uncounted = post("/v1/messages/count_tokens", count, anthropic_headers());
  ASSERT_TRUE(uncounted);
  EXPECT_EQ(uncounted->status, 400) << uncounted->body;
  EXPECT_NE(uncounted->body.find("count_tokens 暂不支持含图像的消息"), std::string::npos) << uncounted->body;
}

// Pictures reach the vision model only through this program's decoders: a
// video, or bytes of no picture format, are refused with 400, no video tool
// is started on them and the runner lives on; a QOI picture is read.
TEST_F(ServeImageChatProcess, PicturesNoDecoderReadsAreRefusedWithoutVideoTools) {
  const std::vector<pid_t> runners = serve_->children();
  ASSERT_EQ(runners.size(), 1u);
  const auto image_request = [](const std::string& media_type, const std::string& bytes) {
    return nlohmann::json{
        {"model", "tinyvision:v1"},
        {"messages",
         {{{"role", "user"},
           {"content",
            {{{"type", "text"}, {"text", "What is this?"}},
             {{"type", "image_url"},
              {"image_url",
               {{"url", "data:" + media_type + ";base64," + http::test::encode_base64(bytes)}}}}}}}}},
        {"max_tokens", 2}};
  };
  for (const auto& [media_type, bytes] :
       {std::pair{std::string("video/mp4"), read_bytes(video_)},
        std::pair{std::string("image/png"), std::string("not a picture at all, only text")}}) {
    SCOPED_TRACE(media_type);
    auto res = post("/v1/chat/completions", image_request(media_type, bytes), openai_headers());
    ASSERT_TRUE(res) << serve_->stderr_text();
    EXPECT_EQ(res->status, 400) << res->body;
    EXPECT_NE(res->body.find("图像解码失败"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("不是可识别的图片格式"), std::string::npos) << res->body;
  }
  const std::string qoi = http::test::encode_qoi(stripes(40, 30), 40, 30, 3);
  auto read = post("/v1/chat/completions", image_request("image/qoi", qoi), openai_headers());
  ASSERT_TRUE(read) << serve_->stderr_text();
  EXPECT_EQ(read->status, 200) << read->body;
  std::string damaged = qoi.substr(0, qoi.size() / 2);
  auto refused = post("/v1/chat/completions", image_request("image/qoi", damaged), openai_headers());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;
  EXPECT_NE(refused->body.find("QOI 数据不完整"), std::string::npos) << refused->body;

  EXPECT_EQ(serve_->children(), runners);
  EXPECT_FALSE(std::filesystem::exists(tool_marker_)) << "a video tool was started";
}

// A path is bytes: a model and its projector imported into a models folder
// whose name is not UTF-8 load from there, and a picture reaches the model.
TEST(ServeImageChatFolderProcess, AVisionPairInAFolderNotNamedInUtf8AnswersAPicture) {
  ardvex::testing::TempHome home;
  Config config = default_config();
  config.memory_guard = "off";
  config.image_max_px = 256;
  ASSERT_TRUE(save_config(config).has_value());
  const std::filesystem::path models = home.path() / "vis\xfe";
  const ardvex::testing::EnvSetting models_dir("ARDVEX_MODELS_DIR", models.c_str());
  const auto added =
      ardvex::testing::run_child(testing::ardvex_program(),
                                 {"import", "add", ardvex::testing::tiny_chat_model().string(), "--mmproj",
                                  ardvex::testing::tiny_vision_projector().string(), "--id", "tqv", "-y"},
                                 {{"ARDVEX_PARENT_PID", std::nullopt}});
  ASSERT_EQ(added.status, 0) << added.err;
  ASSERT_TRUE(std::filesystem::is_directory(models / "tqv")) << added.out;

  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  const std::string png = http::encode_png(stripes(40, 30), 40, 30, 3).value();
  const nlohmann::json request = {
      {"model", "tqv"},
      {"messages",
       {{{"role", "user"},
         {"content",
          {{{"type", "text"}, {"text", "What is in this image?"}},
           {{"type", "image_url"}, {"image_url", {{"url", http::test::png_data_url(png)}}}}}}}}},
      {"max_tokens", 4},
      {"temperature", 0}};
  auto res = client.Post("/v1/chat/completions", key, request.dump(), "application/json");
  ASSERT_TRUE(res) << serve.stderr_text();
  ASSERT_EQ(res->status, 200) << res->body << serve.stderr_text();
  const auto reply = nlohmann::json::parse(res->body);
  EXPECT_FALSE(reply["choices"][0]["message"]["content"].get<std::string>().empty()) << res->body;
  // The picture's 16 projector tokens are part of the prompt.
  EXPECT_GT(reply["usage"]["prompt_tokens"].get<int>(), 16) << res->body;
  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
