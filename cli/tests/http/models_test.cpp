// /v1/models and /v1/abilities against the built-in catalog with chosen
// models installed.
#include <gtest/gtest.h>

#include "api_server.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::http::test {
namespace {

using nlohmann::json;

json get_json(httplib::Client& client, const std::string& path) {
  auto res = client.Get(path);
  if (!res || res->status != 200) {
    ADD_FAILURE() << path << " failed";
    return {};
  }
  return json::parse(res->body);
}

TEST(ServeApi, ModelListShowsReadyInstalledStandAloneModels) {
  testing::TempHome home;
  auto catalog = models::load_builtin_catalog();
  const models::CatalogModel* chat = nullptr;
  const models::CatalogModel* embed = nullptr;
  const models::CatalogModel* companion = nullptr;
  const models::CatalogModel* not_ready = nullptr;
  for (const auto& m : catalog) {
    if (!m.ready || m.companion) {
      if (!companion && m.companion) companion = &m;
      if (!not_ready && !m.ready && !m.companion) not_ready = &m;
      continue;
    }
    if (!chat && m.category == models::Category::chat) chat = &m;
    if (!embed && m.category == models::Category::embed) embed = &m;
  }
  ASSERT_TRUE(chat && embed);
  const auto run_id = [](const models::CatalogModel* m) { return models::format_family_variant_run_id(*m); };

  struct Case {
    const char* name;
    std::set<std::string> installed;
    std::vector<std::string> listed;
  };
  std::vector<Case> cases = {
      {"nothing installed", {}, {}},
      {"a chat and an embedding model", {run_id(embed), run_id(chat)}, {}},
  };
  // Listed in catalog order.
  for (const auto& m : catalog) {
    if (&m == chat || &m == embed) cases[1].listed.push_back(run_id(&m));
  }
  if (companion) cases.push_back({"an installed companion", {run_id(companion)}, {}});
  if (not_ready) cases.push_back({"an installed model not marked ready", {run_id(not_ready)}, {}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<ApiState>();
    s->catalog = catalog;
    s->directory = std::make_shared<CatalogDirectory>(catalog, c.installed);
    ApiServer server(s);
    auto client = server.client();
    const json body = get_json(client, "/v1/models");
    EXPECT_EQ(body["object"], "list");
    std::vector<std::string> ids;
    for (const auto& m : body["data"]) ids.push_back(m["id"]);
    EXPECT_EQ(ids, c.listed);
    for (const auto& m : body["data"]) {
      const bool is_chat = m["id"] == run_id(chat);
      const auto* source = is_chat ? chat : embed;
      EXPECT_EQ(m["category"], is_chat ? "通用对话" : "嵌入检索");
      EXPECT_EQ(m.contains("context_window"), is_chat);
      if (is_chat) {
        EXPECT_GE(m["context_window"].get<uint64_t>(), 512u);
      }
      EXPECT_EQ(m["installed"], true);
      EXPECT_EQ(m["ready"], true);
      EXPECT_EQ(m["object"], "model");
      EXPECT_EQ(m["owned_by"], "ardvex");
      EXPECT_EQ(m["params"], source->params);
      EXPECT_EQ(m["min_mac_gb"], source->min_mac_gb);
      EXPECT_EQ(m["size_bytes"], models::variant_unique_blob_bytes(*source));
      EXPECT_EQ(m["tasks"].size(), source->tasks.size());
    }
    if (c.listed.empty()) {
      EXPECT_EQ(body.dump(), R"({"data":[],"object":"list"})");
    }
  }
}

TEST(ServeApi, AbilitiesListTheSixCapabilities) {
  testing::TempHome home;
  auto s = std::make_shared<ApiState>();
  ApiServer server(s);
  auto client = server.client();
  const json body = get_json(client, "/v1/abilities");
  EXPECT_EQ(body["object"], "abilities");
  EXPECT_EQ(body["service"], "ardvex");
  std::vector<std::string> names;
  for (const auto& a : body["abilities"]) {
    names.push_back(a["ability"]);
    EXPECT_EQ(a["available"], false);  // nothing is installed
  }
  EXPECT_EQ(names, (std::vector<std::string>{"translate", "asr", "ocr", "chat", "embed", "code_agent"}));
}

}  // namespace
}  // namespace ardvex::http::test
