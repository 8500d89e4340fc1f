#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "ardvex/common/config.hpp"
#include "ardvex/common/endpoint.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/admin.hpp"
#include "serve/health_probe.hpp"
#include "serve/http/frame.hpp"
#include "serve/mod.hpp"
#include "serve/worker/messages.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::FrontUnderTest;
using testing::ServerThread;

const std::string kToken = "0123456789abcdef0123456789abcdef";

// A stand-in runner whose admin routes answer as told, counting requests.
struct StandInRunner {
  std::atomic<int> requests{0};
  std::atomic<int> load_status{200};
  std::atomic<int> sleep_status{200};
  std::string status_body = R"({"loaded":"m1","running":true})";
  std::string last_load_body;
  std::unique_ptr<ServerThread> server;

  StandInRunner() {
    server = std::make_unique<ServerThread>([this](httplib::Server& s) {
      s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests;
        return httplib::Server::HandlerResponse::Unhandled;
      });
      s.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":[]})", "application/json");
      });
      s.Get("/admin/status", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(status_body, "application/json");
      });
      s.Get("/admin/sched", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(R"({"current":null,"token_seen":")" + req.get_header_value("x-admin-token") + "\"}",
                        "application/json");
      });
      s.Post("/admin/load", [this](const httplib::Request& req, httplib::Response& res) {
        last_load_body = req.body;
        res.status = load_status;
        res.set_content(load_status == 200 ? R"({"ok":true})" : R"({"error":"no such model"})",
                        "application/json");
      });
      s.Post("/admin/sleep", [this](const httplib::Request&, httplib::Response& res) {
        res.status = sleep_status;
        res.set_content(R"({"ok":true})", "application/json");
      });
    });
  }
  uint16_t port() const { return server->port(); }
};

// One request to a new front over a new stand-in runner: the answer, and
// whether the runner saw the request.
std::pair<httplib::Result, bool> ask_fresh_front(const std::string& method, const std::string& path,
                                                 const httplib::Headers& headers) {
  StandInRunner runner;
  FrontUnderTest front(runner.port(), "test-key", kToken);
  auto client = front.client();
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  auto res = client.send(req);
  return {std::move(res), runner.requests.load() > 0};
}

struct RouteCase {
  std::string method;
  std::string path;
  httplib::Headers headers;
  int status;
  std::string body;  // exact, or "*" for any
  bool reaches_runner;
};

TEST(ServeFront, RoutesKeysAndTokens) {
  const httplib::Headers key = {{"Authorization", "Bearer test-key"}};
  const httplib::Headers token = {{"x-admin-token", kToken}};
  std::string near_token = kToken;
  near_token[5] = 'X';
  const std::string forbidden = R"({"error":"admin token 无效"})";
  const std::string no_key = R"({"error":{"message":"API key 无效或缺失","type":"invalid_request_error"}})";
  // What the Messages clients read an error from.
  const std::string no_key_messages =
      R"({"type":"error","error":{"type":"authentication_error","message":"API key 无效或缺失"}})";
  const std::vector<RouteCase> cases = {
      {"GET", "/health", {}, 200, R"({"service":"ardvex","status":"ok"})", false},
      {"POST", "/health", {}, 405, "", false},
      {"GET", "/v2/models", key, 404, "", false},
      {"GET", "/v1/models", {}, 401, no_key, false},
      {"GET", "/v1/models", {{"Authorization", "Bearer wrong"}}, 401, no_key, false},
      {"GET", "/v1/models", {{"Authorization", "Basic test-key"}}, 401, no_key, false},
      {"GET", "/v1/models", key, 200, R"({"data":[]})", true},
      {"POST", "/v1/messages", {}, 401, no_key_messages, false},
      {"POST", "/v1/messages/count_tokens", {{"x-api-key", "wrong"}}, 401, no_key_messages, false},
      {"POST", "/v1/messagesx", {}, 401, no_key, false},
      {"POST", "/v1/responses", {}, 401, no_key, false},
      {"GET", "/v1/models", {{"Authorization", "bEaReR   test-key"}}, 200, "*", true},
      {"GET", "/v1/models", {{"x-api-key", "test-key"}}, 200, "*", true},
      {"GET", "/admin/status", {}, 403, forbidden, false},
      {"GET", "/admin/status", {{"x-admin-token", near_token}}, 403, forbidden, false},
      {"GET", "/admin/status", {{"Authorization", "Bearer test-key"}}, 403, forbidden, false},
      {"POST", "/admin/shutdown", {}, 403, forbidden, false},
      {"POST", "/admin/status", token, 405, "", false},
      {"GET", "/admin/shutdown", token, 405, "", false},
      {"GET", "/admin/sched", token, 200, R"({"current":null,"token_seen":")" + kToken + "\"}", true},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto [res, reached_runner] = ask_fresh_front(c.method, c.path, c.headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (c.body != "*") {
      EXPECT_EQ(res->body, c.body);
    }
    EXPECT_EQ(reached_runner, c.reaches_runner);
  }
}

TEST(ServeFront, PagesOnThisMachineMayCallTheApi) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
    std::string allowed_origin;  // empty: no CORS header at all
    bool reaches_runner;
  };
  const httplib::Headers key = {{"Authorization", "Bearer test-key"}};
  const auto preflight = [](std::string origin) {
    return httplib::Headers{{"Origin", std::move(origin)},
                            {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "authorization, content-type"}};
  };
  const auto with_key = [&](std::string origin) {
    httplib::Headers h = key;
    h.emplace("Origin", std::move(origin));
    return h;
  };
  const std::vector<Case> cases = {
      {"preflight from a local dev server", "OPTIONS", "/v1/chat/completions", preflight("http://localhost:5173"),
       204, "http://localhost:5173", false},
      {"preflight from a loopback address", "OPTIONS", "/v1/models", preflight("http://127.0.0.1:3000"), 204,
       "http://127.0.0.1:3000", false},
      {"preflight from IPv6 loopback", "OPTIONS", "/v1/models", preflight("http://[::1]:8080"), 204,
       "http://[::1]:8080", false},
      {"preflight from another site", "OPTIONS", "/v1/chat/completions", preflight("http://example.com"), 401, "",
       false},
      {"preflight from a site that names localhost in its path", "OPTIONS", "/v1/models",
       preflight("http://example.com/localhost"), 401, "", false},
      {"preflight of an admin route", "OPTIONS", "/admin/status", preflight("http://localhost:5173"), 405, "",
       false},
      {"a call from a local page", "GET", "/v1/models", with_key("http://localhost:5173"), 200,
       "http://localhost:5173", true},
      {"a refused call from a local page can still be read", "GET", "/v1/models",
       {{"Origin", "http://localhost:5173"}}, 401, "http://localhost:5173", false},
      {"a call from another site", "GET", "/v1/models", with_key("http://example.com"), 200, "", true},
      {"a call without an origin", "GET", "/v1/models", key, 200, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [res, reached_runner] = ask_fresh_front(c.method, c.path, c.headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowed_origin);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Credentials"));
    if (c.status == 204) {
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "authorization, content-type");
      EXPECT_NE(res->get_header_value("Vary").find("Origin"), std::string::npos);
    }
    EXPECT_EQ(reached_runner, c.reaches_runner);
  }
}

TEST(ServeFront, LoadAndSleepKeepTheRespawnModelInStepWithTheRunner) {
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    int runner_status;
    std::optional<std::string> expected_model;  // start model afterwards
    int expected_status;
  };
  const Case cases[] = {
      {"load accepted", "/admin/load", R"({"model":"qwen:new"})", 200, "qwen:new", 200},
      {"load refused", "/admin/load", R"({"model":"nope"})", 400, "old:model", 400},
      {"load body not JSON", "/admin/load", "model=x", 200, "old:model", 200},
      {"sleep accepted", "/admin/sleep", "", 200, std::nullopt, 200},
      {"sleep refused", "/admin/sleep", "", 500, "old:model", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInRunner runner;
    runner.load_status = c.runner_status;
    runner.sleep_status = c.runner_status;
    FrontUnderTest front(runner.port(), "test-key", kToken);
    front.runner->set_start_model("old:model");
    auto client = front.client();
    auto res = client.Post(c.path, {{"x-admin-token", kToken}}, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.expected_status);
    EXPECT_EQ(front.runner->start_model(), c.expected_model);
    if (c.path == "/admin/load") {
      EXPECT_EQ(runner.last_load_body, c.body);
    }
  }
}

// The POST routes that read no body take a small one ("{}") as if empty.
TEST(ServeFront, BodylessPostRoutesTolerateASmallBody) {
  ardvex::testing::TempHome home;  // rebroadcast writes the endpoint file
  struct Case {
    std::string path;
    std::string body;
    int status;
    bool reaches_runner;
  };
  const Case cases[] = {
      {"/admin/sleep", "{}", 200, true},
      {"/admin/sleep", "", 200, true},
      {"/admin/rebroadcast", "{}", 200, false},
      {"/admin/shutdown", "{}", 200, false},
      {"/admin/sleep", std::string(3 * 1024 * 1024, 'x'), 413, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.body.size()));
    StandInRunner runner;
    FrontUnderTest front(runner.port(), "test-key", kToken);
    auto res = front.client().Post(c.path, {{"x-admin-token", kToken}}, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(runner.requests.load() > 0, c.reaches_runner);
  }
  // A chunked body would be buffered whole before the route runs.
  StandInRunner runner;
  FrontUnderTest front(runner.port(), "test-key", kToken);
  auto res = front.client().Post(
      "/admin/sleep", {{"x-admin-token", kToken}},
      [](size_t, httplib::DataSink& sink) {
        sink.write("{}", 2);
        sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 411);
  EXPECT_EQ(runner.requests.load(), 0);
}

TEST(ServeFront, OversizedLoadBodyIsRefusedWithoutTheRunner) {
  StandInRunner runner;
  FrontUnderTest front(runner.port(), "test-key", kToken);
  front.runner->set_start_model("old:model");
  auto client = front.client();
  const std::string body = R"({"model":")" + std::string(70000, 'm') + "\"}";
  auto res = client.Post("/admin/load", {{"x-admin-token", kToken}}, body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"error":{"message":"读取 load 请求体失败","type":"invalid_request_error"}})");
  EXPECT_EQ(runner.requests.load(), 0);
  EXPECT_EQ(front.runner->start_model(), "old:model");
}

TEST(ServeFront, StatusCarriesTheDegradedFlag) {
  struct Case {
    std::string name;
    bool runner_up;
    std::string runner_body;
    bool degraded;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"healthy", true, R"({"running":true,"loaded":"m1"})", false, 200,
       R"({"degraded":false,"loaded":"m1","running":true})"},
      {"degraded replaces member", true, R"({"degraded":"x","running":true})", true, 200,
       R"({"degraded":true,"running":true})"},
      {"not an object", true, R"([1,2])", true, 200, "[1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInRunner runner;
    runner.status_body = c.runner_body;
    FrontUnderTest front(runner.port(), "test-key", kToken);
    front.runner->degraded = c.degraded;
    auto res = front.client().Get("/admin/status", httplib::Headers{{"x-admin-token", kToken}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  {
    SCOPED_TRACE("runner restarting");
    testing::DeadPort dead;
    FrontUnderTest front(dead.port(), "test-key", kToken);
    front.runner->degraded = false;
    auto res = front.client().Get("/admin/status", httplib::Headers{{"x-admin-token", kToken}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
    const auto body = nlohmann::json::parse(res->body);
    EXPECT_FALSE(body.contains("degraded"));
    EXPECT_EQ(body["error"]["code"], "runner_restarting");
  }
}

TEST(ServeFront, ShutdownAnswersThenFires) {
  StandInRunner runner;
  FrontUnderTest front(runner.port(), "test-key", kToken);
  auto res = front.client().Post("/admin/shutdown", {{"x-admin-token", kToken}}, "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(front.shutdowns, 1);
}

TEST(ServeFront, RebroadcastFollowsTheAccessSwitch) {
  ardvex::testing::TempHome home;
  StandInRunner runner;
  FrontUnderTest front(runner.port(), "the-key", kToken);
  auto client = front.client();
  for (bool allowed : {true, false, true}) {
    SCOPED_TRACE(allowed);
    Config config = default_config();
    config.allow_local_access = allowed;
    ASSERT_TRUE(save_config(config).has_value());
    auto res = client.Post("/admin/rebroadcast", {{"x-admin-token", kToken}}, "", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, allowed ? R"({"broadcast":true,"ok":true})" : R"({"broadcast":false,"ok":true})");
    const auto endpoint = read_endpoint_file();
    ASSERT_EQ(endpoint.has_value(), allowed);
    if (allowed) {
      EXPECT_EQ(endpoint->base_url, "http://127.0.0.1:" + std::to_string(front.server->port()));
      EXPECT_EQ(endpoint->api_key, "the-key");
      EXPECT_EQ(endpoint->profile, "default");
    }
  }
  // A configuration that cannot be parsed leaves endpoint.json alone.
  auto path = config_file_path();
  ASSERT_TRUE(path.has_value());
  std::ofstream(*path) << "serve_port = [broken";
  auto res = client.Post("/admin/rebroadcast", {{"x-admin-token", kToken}}, "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_TRUE(nlohmann::json::parse(res->body)["error"].get<std::string>().starts_with(
      "读配置失败，未改动握手端点: "));
  EXPECT_TRUE(read_endpoint_file().has_value());
}

TEST(ServeFront, AdminTokenMustMatchExactly) {
  struct Case {
    std::optional<std::string> header;
    bool accepted;
  };
  std::string near = kToken;
  near.back() = 'e';
  const Case cases[] = {
      {kToken, true},         {std::nullopt, false},
      {kToken + " ", false},  {" " + kToken, false},
      {near, false},          {kToken.substr(1), false},
      {kToken + "\t", false}, {kToken.substr(0, 31) + "\xc3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    httplib::Request req;
    if (c.header) req.headers.emplace("x-admin-token", *c.header);
    EXPECT_EQ(check_admin_token_header(kToken, req), c.accepted);
  }
}

TEST(ServeFront, ApiKeyFromEitherHeader) {
  struct Case {
    std::string name;
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"Authorization", "Bearer k1", true},
      {"Authorization", "BEARER   k1  ", true},
      {"Authorization", "Bearer k2", false},
      {"Authorization", "Bearerk1", false},
      {"Authorization", "Token k1", false},
      {"Authorization", "Bearer k1\x01", false},
      {"x-api-key", "  k1 ", true},
      {"x-api-key", "k1x", false},
      {"x-api-key", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.value);
    httplib::Request req;
    req.headers.emplace(c.name, c.value);
    EXPECT_EQ(api_key_accepted(req, "k1"), c.accepted);
  }
}

TEST(ServeFront, RunnerThatNeverAnswersFailsTheStartUnbound) {
  ardvex::testing::TempHome home;
  EXPECT_EQ(runner_never_healthy_text(), "引擎启动异常（15s 未就绪），请重启后重试。");
  // The front waits 3.75 s for the runner instead of 15 s.
  const ardvex::testing::EnvSetting shorter(kServeTimeScaleEnv, "0.25");
  // A listener nobody accepts from: connections open, answers never come.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 64), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto runner = std::make_shared<RunnerHandle>();
  runner->port = ntohs(addr.sin_port);
  testing::DeadPort held;
  const uint16_t front_port = held.port();
  bool bound = false;
  auto result = run_front_server(front_port, kToken, runner, [&](uint16_t) { bound = true; });
  ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "引擎启动异常（4s 未就绪），请重启后重试。");
  EXPECT_FALSE(bound);
  EXPECT_TRUE(runner->stopping.load());
  EXPECT_FALSE(probe_serve_port_control(front_port));
}

TEST(ServeFront, FriendlyMessagesAndHints) {
  const cli::MemorySnapshot low_small{8ull << 30, 512ull << 20};
  const cli::MemorySnapshot ok_small{8ull << 30, 2ull << 30};
  const cli::MemorySnapshot low_big{32ull << 30, 2ull << 30};
  struct Case {
    std::string text;
    std::optional<cli::MemorySnapshot> memory;
    std::string expected;
  };
  const Case cases[] = {
      {"连接失败: Connection refused", low_small,
       std::string("连接失败: Connection refused") + "\n" + std::string(kLowMemoryHint)},
      {"x Broken pipe", ok_small, std::string("x Broken pipe") + "\n" + std::string(kNotLowMemoryHint)},
      {"x os error 10054", low_big, std::string("x os error 10054") + "\n" + std::string(kLowMemoryHint)},
      {"x Connection reset", std::nullopt, std::string("x Connection reset") + "\n" + std::string(kNotLowMemoryHint)},
      {"Null result from LLAMA", ok_small, std::string(kModelLoadFailedText)},
      {"some other failure", low_small, "some other failure"},
      {std::string("already ") + std::string(kNotLowMemoryHint) + " Connection refused", low_small,
       std::string("already ") + std::string(kNotLowMemoryHint) + " Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(friendly_backend_error_message_with(c.text, c.memory), c.expected);
  }
}

TEST(ServeFront, HopByHopNamesIncludeConnectionTokens) {
  const httplib::Headers headers = {{"Connection", " Keep-Alive , X-Trace,,"}, {"connection", "X-B"}};
  const std::set<std::string> expected = {
      "connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
      "te",         "trailer",    "transfer-encoding",  "upgrade",
      "x-trace",    "x-b"};
  EXPECT_EQ(collect_hop_by_hop_headers(headers), expected);
}

}  // namespace
}  // namespace ardvex::serve
