// /v1/embeddings over real HTTP with the real worker on the tiny embedding
// model, and the category check against the built-in catalog.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api_server.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::http::test {
namespace {

using nlohmann::json;

class ServeApiProcess : public RealWorkerApiTest {
 protected:
  std::string embed_model = (testing::test_models_dir() / "tiny-bert.gguf").string();
};

TEST_F(ServeApiProcess, EmbeddingsGiveOneVectorPerTextInOrder) {
  auto client = server->client();
  struct Case {
    const char* name;
    json input;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"one string", "hello", {"hello"}},
      {"a list", json::array({"a", "b"}), {"a", "b"}},
      {"the same texts reversed", json::array({"b", "a"}), {"b", "a"}},
  };
  std::map<std::string, json> vector_of;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, text] =
        post_json(client, "/v1/embeddings", json{{"model", embed_model}, {"input", c.input}}.dump());
    ASSERT_EQ(status, 200) << text;
    const json body = json::parse(text);
    EXPECT_EQ(body["object"], "list");
    EXPECT_EQ(body["model"], embed_model);  // not a catalog model: named as sent
    EXPECT_TRUE(body["timings"].is_object());
    EXPECT_GT(body["usage"]["prompt_tokens"].get<uint64_t>(), 0u);
    EXPECT_EQ(body["usage"]["total_tokens"], body["usage"]["prompt_tokens"]);
    ASSERT_EQ(body["data"].size(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const json& item = body["data"][i];
      EXPECT_EQ(item["index"], i);
      EXPECT_EQ(item["object"], "embedding");
      ASSERT_TRUE(item["embedding"].is_array());
      EXPECT_FALSE(item["embedding"].empty());
      auto [it, fresh] = vector_of.emplace(c.texts[i], item["embedding"]);
      if (!fresh) {
        EXPECT_EQ(it->second, item["embedding"]) << "vector of " << c.texts[i] << " moved with its position";
      }
    }
  }
  EXPECT_NE(vector_of["a"], vector_of["b"]);
}

TEST_F(ServeApiProcess, EmbeddingsRefuseASizeOrEncodingTheyCannotGive) {
  auto client = server->client();
  const auto ask = [&](json extra) {
    json body = {{"model", embed_model}, {"input", "hello"}};
    body.update(extra);
    return post_json(client, "/v1/embeddings", body.dump());
  };
  const auto [own_status, own_text] = ask(json::object());
  ASSERT_EQ(own_status, 200) << own_text;
  const size_t own = json::parse(own_text)["data"][0]["embedding"].size();
  struct Case {
    const char* name;
    json extra;
    int status;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"the model's own size", {{"dimensions", own}}, 200, ""},
      {"a smaller size", {{"dimensions", own / 2}}, 400, "dimensions=" + std::to_string(own / 2)},
      {"another encoding", {{"encoding_format", "int8"}}, 400, "encoding_format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, text] = ask(c.extra);
    EXPECT_EQ(status, c.status) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
  }
}

TEST(ServeApi, EmbeddingsRefuseCatalogModelsOfOtherCategories) {
  auto catalog = models::load_builtin_catalog();
  const models::CatalogModel* chat = nullptr;
  const models::CatalogModel* embed = nullptr;
  for (const auto& m : catalog) {
    if (!chat && m.category == models::Category::chat) chat = &m;
    if (!embed && m.category == models::Category::embed) embed = &m;
  }
  ASSERT_TRUE(chat && embed);
  auto s = std::make_shared<ApiState>();
  s->jobs = closed_job_sender();
  s->directory = std::make_shared<CatalogDirectory>(catalog, std::set<std::string>{});
  ApiServer server(s);
  auto client = server.client();
  struct Case {
    std::string model;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {chat->id, 400,
       "模型 " + chat->id +
           " 属「通用对话」域、非嵌入模型；嵌入请用嵌入检索域模型（如 Qwen3-Embedding-0.6B）"},
      {models::format_family_variant_run_id(*chat), 400,
       "模型 " + chat->id +
           " 属「通用对话」域、非嵌入模型；嵌入请用嵌入检索域模型（如 Qwen3-Embedding-0.6B）"},
      {embed->id, 500, "推理后端不可用"},
      {"some-imported-model", 500, "推理后端不可用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const auto [status, text] =
        post_json(client, "/v1/embeddings", json{{"model", c.model}, {"input", "x"}}.dump());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(json::parse(text)["error"]["message"], c.message);
  }
}

}  // namespace
}  // namespace ardvex::http::test
