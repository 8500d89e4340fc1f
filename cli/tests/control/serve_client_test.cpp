// The serve client against stand-in servers on loopback ports: the
// three-way probe, the refusal of a port held by another program, and the
// embeddings call with its checks of the reply.
#include "serve/serve_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

#include "serve/control.hpp"
#include "serve/health_probe.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

using serve::testing::DeadPort;
using serve::testing::ServerThread;

TEST(ServeControl, ProbeTellsThisEngineAnotherProgramAndNothing) {
  ServerThread engine([](httplib::Server& s) {
    s.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(serve::kHealthBody), "application/json");
    });
  });
  ServerThread other([](httplib::Server& s) {
    s.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"service": "ardvex"})", "application/json");  // spaced: not the marker
    });
  });
  DeadPort dead;
  struct Case {
    uint16_t port;
    EngineProbeResult expected;
  };
  const Case cases[] = {
      {engine.port(), EngineProbeResult::ThisEngine},
      {other.port(), EngineProbeResult::AnotherProgram},
      {dead.port(), EngineProbeResult::NothingListening},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_local_engine_port(c.port), c.expected) << c.port;
}

TEST(ServeControl, PortOfAnotherProgramIsRefusedWithoutStartingAnything) {
  ServerThread other([](httplib::Server& s) {
    s.Get("/health",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  });
  auto result = ensure_local_engine_running(other.port());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, serve::port_held_elsewhere_text(other.port()));
}

TEST(ServeControl, EmbeddingsComeBackInInputOrderOrFailWithTheirReason) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    int status;
    std::string body;
    bool ok;
    std::vector<std::vector<float>> vectors;
    std::string error;
    bool has_timings = false;
  };
  const Case cases[] = {
      {"reversed",
       {"a", "b"},
       200,
       R"({"data":[{"index":1,"embedding":[2.5]},{"index":0,"embedding":[1,1.5]}],"timings":{"ms":3}})",
       true,
       {{1.0f, 1.5f}, {2.5f}},
       "",
       true},
      {"empty", {}, 200, R"({"data":[]})", true, {}, ""},
      {"duplicate",
       {"a", "b"},
       200,
       R"({"data":[{"index":0,"embedding":[1]},{"index":0,"embedding":[2]}]})",
       false,
       {},
       "嵌入项 index 0 重复"},
      {"string element",
       {"a"},
       200,
       R"({"data":[{"index":0,"embedding":[1,"x"]}]})",
       false,
       {},
       "嵌入向量含非数值元素"},
      {"too few",
       {"a", "b"},
       200,
       R"({"data":[{"index":0,"embedding":[1]}]})",
       false,
       {},
       "嵌入响应数量 1 与请求 2 不符"},
      {"out of range",
       {"a"},
       200,
       R"({"data":[{"index":3,"embedding":[1]}]})",
       false,
       {},
       "嵌入项 index 3 越界（共 1 条）"},
      {"negative index",
       {"a"},
       200,
       R"({"data":[{"index":-1,"embedding":[1]}]})",
       false,
       {},
       "嵌入项缺 index"},
      {"no vector", {"a"}, 200, R"({"data":[{"index":0}]})", false, {}, "嵌入项缺 embedding 数组"},
      {"no data", {"a"}, 200, R"({"object":"list"})", false, {}, "嵌入响应缺 data 数组"},
      {"not json", {"a"}, 200, "oops", false, {}, "解析嵌入响应失败"},
      {"key",
       {"a"},
       401,
       R"({"error":{"message":"bad key"}})",
       false,
       {},
       "本地引擎密钥不匹配（可能刚改过密钥）：请重启引擎后重试"},
      {"engine error",
       {"a"},
       500,
       R"({"error":{"message":"模型未加载"}})",
       false,
       {},
       "嵌入端点返回 500：模型未加载"},
      {"plain error", {"a"}, 503, "busy", false, {}, "嵌入端点返回 503：busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::string seen_body, seen_auth;
    ServerThread server([&](httplib::Server& s) {
      s.Post("/v1/embeddings", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        seen_body = req.body;
        seen_auth = req.get_header_value("Authorization");
        res.status = c.status;
        res.set_content(c.body, "application/json");
      });
    });
    auto result =
        embed_via_local_engine_with_key(build_local_engine_agent(), server.port(), "bge", c.texts, "k1");
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(seen_auth, "Bearer k1");
      EXPECT_EQ(seen_body, nlohmann::json({{"input", c.texts}, {"model", "bge"}}).dump());
    }
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message);
    if (c.ok) {
      EXPECT_EQ(result->vectors, c.vectors);
      EXPECT_EQ(result->timings.has_value(), c.has_timings);
    } else {
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(ServeControl, EmbeddingsWithoutServerIsAConnectionError) {
  DeadPort dead;
  auto result = embed_via_local_engine_with_key(build_local_engine_agent(), dead.port(), "bge", {"a"}, "k");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("连接本地嵌入端点失败：")) << result.error().message;
}

}  // namespace
}  // namespace ardvex::cli
