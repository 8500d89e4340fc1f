// Pictures on the chat and Messages routes over real HTTP, with the worker on
// scripted back ends: a request whose model cannot see is refused before any
// picture is decoded, a picture whose header declares too many pixels is
// refused from the header alone, and a small PNG declaring the largest
// picture allowed (an image bomb) is decoded under the shared budget, after
// which the server answers as before.
#include <gguf.h>
#include <gtest/gtest.h>

#include "../worker/fake_backend.hpp"
#include "../support/fake_directory.hpp"
#include "../worker/worker_harness.hpp"
#include "api_server.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "picture_fixtures.hpp"
#include "serve/http/request_image.hpp"

namespace ardvex::http::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path write_projector(const fs::path& path) {
  gguf_context* g = gguf_init_empty();
  gguf_set_val_str(g, "general.architecture", "clip");
  gguf_set_val_bool(g, "clip.has_vision_encoder", true);
  EXPECT_TRUE(gguf_write_to_file(g, path.c_str(), false));
  gguf_free(g);
  return path;
}

std::string not_vision(std::string_view model) {
  return "模型 " + std::string(model) + " 不支持图像（非视觉模型）；带图对话请用视觉模型（如 Qwen3.6-27B）";
}

enum class Route { Chat, Messages };

std::string request_body(Route route, const std::optional<std::string>& model, const std::string& picture) {
  json body;
  if (model) body["model"] = *model;
  if (route == Route::Chat) {
    body["messages"] = {{{"role", "user"},
                         {"content",
                          {{{"type", "text"}, {"text", "what is it"}},
                           {{"type", "image_url"}, {"image_url", {{"url", picture}}}}}}}};
  } else {
    const std::string prefix = "data:image/png;base64,";
    body["max_tokens"] = 8;
    body["messages"] = {
        {{"role", "user"},
         {"content",
          {{{"type", "text"}, {"text", "what is it"}},
           {{"type", "image"},
            {"source",
             {{"type", "base64"},
              {"media_type", "image/png"},
              {"data", picture.starts_with(prefix) ? picture.substr(prefix.size()) : picture}}}}}}}};
  }
  return body.dump();
}

// The message of either style's error body.
std::string error_message(Route route, const std::string& body) {
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return "not json: " + body;
  if (route == Route::Messages) {
    EXPECT_EQ(j.value("type", ""), "error") << body;
    EXPECT_EQ(j["error"].value("type", ""), "invalid_request_error") << body;
  }
  return j["error"].value("message", "");
}

class ServeApiImageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(save_config(default_config()).has_value());
    auto vision = serve::test::catalog_entry("fam:vision", resolution::Category::Chat);
    vision.accepts_images = true;
    directory->catalog = {vision, serve::test::catalog_entry("fam:text", resolution::Category::Chat)};
    const auto weights = serve::test::touch(home.path() / "w.gguf");
    directory->installed = {{"fam:vision", weights}, {"fam:text", weights}};
    directory->projectors = {{"fam:vision", write_projector(home.path() / "mmproj.gguf")}};

    serve::WorkerEnv env = serve::test::fake_env(world);
    env.directory = directory;
    worker = std::make_unique<serve::test::WorkerHarness>(std::move(env), "fam:text");
    worker->sync();
    auto state = std::make_shared<ApiState>();
    state->jobs = worker->sender;
    state->directory = directory;
    state->resident_model = [slot = &worker->slot] { return slot->get(); };
    server = std::make_unique<ApiServer>(state);
  }
  void TearDown() override {
    server.reset();
    worker.reset();
  }

  std::pair<int, std::string> post(Route route, const std::string& body) {
    auto client = server->client();
    return post_json(client, route == Route::Chat ? "/v1/chat/completions" : "/v1/messages", body);
  }

  testing::TempHome home;
  std::shared_ptr<serve::test::FakeWorld> world = std::make_shared<serve::test::FakeWorld>();
  std::shared_ptr<serve::test::FakeDirectory> directory = std::make_shared<serve::test::FakeDirectory>();
  std::unique_ptr<serve::test::WorkerHarness> worker;
  std::unique_ptr<ApiServer> server;
};

TEST_F(ServeApiImageRoutes, ModelThatCannotSeeIsRefusedBeforeAnyDecoding) {
  const std::string bomb = png_data_url(png_bomb(8192, 8192));
  struct Case {
    const char* name;
    Route route;
    std::optional<std::string> model;
    std::string picture;
  };
  const std::vector<Case> cases = {
      {"chat, bomb at the pixel cap", Route::Chat, "fam:text", bomb},
      {"messages, bomb at the pixel cap", Route::Messages, "fam:text", bomb},
      // Neither would get as far as a decode error or a format check.
      {"chat, bytes that are no picture", Route::Chat, "fam:text", png_data_url("not a picture at all")},
      {"messages, base64 that does not decode", Route::Messages, "fam:text", "@@@@"},
      {"chat, remote url", Route::Chat, "fam:text", "https://example.com/cat.png"},
      {"chat, no model named: the resident one", Route::Chat, std::nullopt, bomb},
  };
  const uint64_t decodes_before = image_decode_budget().granted();
  const size_t worker_events_before = world->snapshot().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, body] = post(c.route, request_body(c.route, c.model, c.picture));
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(error_message(c.route, body), not_vision("fam:text"));
  }
  EXPECT_EQ(image_decode_budget().granted(), decodes_before);
  EXPECT_EQ(world->snapshot().size(), worker_events_before);  // nothing reached the worker either
}

TEST_F(ServeApiImageRoutes, PicturesOverThePixelCapAreRefusedFromTheirHeader) {
  const std::string over = png_data_url(png_bomb(8192, 8193));
  const uint64_t decodes_before = image_decode_budget().granted();
  for (Route route : {Route::Chat, Route::Messages}) {
    const auto [status, body] = post(route, request_body(route, "fam:vision", over));
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(error_message(route, body),
              "图像像素过多（8192×8193），超过解码上限（约 6710 万像素）；请缩小后再传");
  }
  EXPECT_EQ(image_decode_budget().granted(), decodes_before);
}

TEST_F(ServeApiImageRoutes, BombAtThePixelCapIsDecodedWithinTheBudgetAndTheServerGoesOn) {
  const uint64_t decodes_before = image_decode_budget().granted();
  for (Route route : {Route::Chat, Route::Messages}) {
    const auto [status, body] =
        post(route, request_body(route, "fam:vision", png_data_url(png_bomb(8192, 8192))));
    EXPECT_EQ(status, 200) << body;
  }
  EXPECT_EQ(image_decode_budget().granted(), decodes_before + 2);
  EXPECT_EQ(image_decode_budget().in_use(), 0u);

  // A small picture and plain text are answered as before.
  const auto [small_status, small_body] =
      post(Route::Chat, request_body(Route::Chat, "fam:vision", png_data_url(png_bomb(64, 48))));
  EXPECT_EQ(small_status, 200) << small_body;
  EXPECT_EQ(json::parse(small_body)["choices"][0]["message"]["content"], "Hello world");
  const auto [text_status, text_body] = post(
      Route::Chat, json{{"model", "fam:text"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump());
  EXPECT_EQ(text_status, 200) << text_body;
  EXPECT_EQ(image_decode_budget().granted(), decodes_before + 2);  // the small one needed no decode
}

}  // namespace
}  // namespace ardvex::http::test
