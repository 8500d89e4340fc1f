#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/health_probe.hpp"
#include "serve/proxy/upstream_http.hpp"
#include "serve/runner/secret.hpp"
#include "serve/runner/handle.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

// Starts `ardvex __runner` with piped stdout and reads its ready line.
struct RunnerProcess {
  std::string secret = generate_runner_secret();
  platform::ChildProcess child;
  uint16_t port = 0;
  std::string first_line;

  explicit RunnerProcess(std::map<std::string, std::optional<std::string>> env = {},
                         std::optional<platform::StdStream> stderr_mode = std::nullopt,
                         std::filesystem::path stderr_path = {}) {
    platform::SpawnOptions options;
    options.program = testing::ardvex_program();
    options.args = {"__runner"};
    options.env = std::move(env);
    // The runner ends with this test even if the test dies first.
    options.env.try_emplace(kParentPidEnv, std::to_string(::getpid()));
    options.env.try_emplace(kRunnerSecretEnv, secret);
    options.stdout_mode = platform::StdStream::Pipe;
    if (stderr_mode) {
      options.stderr_mode = *stderr_mode;
      options.stderr_path = std::move(stderr_path);
    }
    auto spawned = platform::ChildProcess::spawn(options);
    if (!spawned) return;
    child = std::move(*spawned);
    platform::UniqueFd out = child.take_stdout();
    std::string text;
    char buf[256];
    while (text.find('\n') == std::string::npos) {
      auto n = platform::tcp_read_some(out, buf, sizeof buf, std::chrono::seconds(30));
      if (!n || *n == 0) break;
      text.append(buf, *n);
    }
    first_line = text.substr(0, text.find('\n'));
    port = parse_runner_ready_line(first_line).value_or(0);
  }

  // A client that presents the secret, as the front does.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_default_headers({{std::string(kRunnerSecretHeader), secret}});
    c.set_read_timeout(std::chrono::seconds(300));
    return c;
  }
};

TEST(ServeRunnerProcess, AnnouncesItsPortAndServesItsWorker) {
  ardvex::testing::TempHome home;
  RunnerProcess runner;
  ASSERT_NE(runner.port, 0) << runner.first_line;
  EXPECT_TRUE(probe_runner_health(runner.port, runner.secret));

  httplib::Client client = runner.client();
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string answer;  // exact, or empty for any
  };
  const std::string three_mib(3 * 1024 * 1024, 'x');
  const std::string over_25_mib(25 * 1024 * 1024 + 1, 'x');
  // What embeddings promise to take: 1,000,000 token ids, 1,000,000
  // characters even when every one is written as a \u escape.
  std::string million_ids = R"({"input":[[)";
  for (int i = 0; i < 1'000'000; ++i) million_ids += (i == 0 ? "" : ",") + std::to_string(100000 + i % 50000);
  million_ids += "]]}";
  std::string million_escaped = R"({"input":")";
  for (int i = 0; i < 1'000'000; ++i) million_escaped += "\\u5b57";
  million_escaped += "\"}";
  const Case cases[] = {
      {"GET", "/health", "", 200, R"({"service":"ardvex","status":"ok"})"},
      {"GET", "/admin/sched", "", 200, R"({"current":null,"loading":null,"queue_len":0,"running":true})"},
      {"POST", "/admin/sleep", "", 200, R"({"ok":true})"},
      {"POST", "/admin/load", R"({"model":"m"})", 400, ""},
      // Within the embeddings route's 25 MiB: read, and refused as a body
      // or for want of a model, never for its size.
      {"POST", "/v1/embeddings", three_mib, 400, ""},
      {"POST", "/v1/embeddings", million_ids, 400, ""},
      {"POST", "/v1/embeddings", million_escaped, 400, ""},
      {"POST", "/v1/embeddings", over_25_mib, 413,
       R"({"error":{"message":"请求体过大（上限 25 MiB）","type":"invalid_request_error"}})"},
      // Within the chat route's 25 MiB, so read and refused as a body.
      {"POST", "/v1/chat/completions", three_mib, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    if (!c.body.empty()) req.set_header("Content-Type", "application/json");
    auto res = client.send(req);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(res->body, c.answer);
    }
  }
  auto status = client.Get("/admin/status");
  ASSERT_TRUE(status);
  const auto body = nlohmann::json::parse(status->body);
  EXPECT_EQ(body["running"], true);
  EXPECT_TRUE(body["loaded"].is_null());
  // The failed load of "m" above is reported.
  ASSERT_TRUE(body["load_error"].is_object()) << status->body;
  EXPECT_EQ(body["load_error"]["model"], "m");

  ::kill(runner.child.pid(), SIGINT);
  EXPECT_EQ(runner.child.wait(), 0);
}

// The runner refreshes the GPU discovery cache at every start, in the
// background; its status then carries the record.
TEST(ServeRunnerProcess, RefreshesTheGpuDiscoveryAtStart) {
  ardvex::testing::TempHome home;
  RunnerProcess runner;
  ASSERT_NE(runner.port, 0) << runner.first_line;
  ASSERT_TRUE(testing::eventually([] { return load_gpu_discovery_cache().has_value(); }));
  const auto cache = load_gpu_discovery_cache();
  EXPECT_EQ(cache->selected, GpuBackendKind::Cpu);

  auto status = runner.client().Get("/admin/status");
  ASSERT_TRUE(status);
  const auto body = nlohmann::json::parse(status->body);
  EXPECT_EQ(body["gpu"]["selected"], "cpu") << status->body;
  EXPECT_EQ(body["gpu"]["ts"], cache->ts);

  ::kill(runner.child.pid(), SIGINT);
  EXPECT_EQ(runner.child.wait(), 0);
}

// Any local process can reach the runner's loopback port; only requests that
// carry the secret it shares with its front get past the router.
TEST(ServeRunnerProcess, RefusesEveryRequestWithoutItsSecret) {
  ardvex::testing::TempHome home;
  RunnerProcess runner;
  ASSERT_NE(runner.port, 0) << runner.first_line;

  std::string near = runner.secret;
  near[7] = near[7] == 'a' ? 'b' : 'a';
  std::string upper = runner.secret;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::optional<std::string>> refused_secrets = {
      std::nullopt, "", near, upper, runner.secret.substr(1), runner.secret + "0",
  };
  struct Route {
    std::string method;
    std::string path;
    std::string body;
  };
  const std::string chat = R"({"model":"/etc/passwd","messages":[{"role":"user","content":"hi"}]})";
  const Route routes[] = {
      {"GET", "/health", ""},
      {"HEAD", "/health", ""},
      {"GET", "/admin/status", ""},
      {"GET", "/admin/sched", ""},
      {"POST", "/admin/load", R"({"model":"/etc/passwd"})"},
      {"POST", "/admin/sleep", ""},
      {"GET", "/v1/models", ""},
      {"POST", "/v1/chat/completions", chat},
      {"POST", "/v1/messages", chat},
      {"POST", "/v1/embeddings", R"({"model":"/etc/passwd","input":"hi"})"},
      {"GET", "/no/such/route", ""},
  };
  httplib::Client bare("127.0.0.1", runner.port);
  const std::string refusal = nlohmann::json{{"error", std::string(kRunnerSecretRefusedText)}}.dump();
  for (const Route& route : routes) {
    for (const auto& secret : refused_secrets) {
      SCOPED_TRACE(route.method + " " + route.path + " with " + (secret ? "'" + *secret + "'" : "no secret"));
      httplib::Request req;
      req.method = route.method;
      req.path = route.path;
      req.body = route.body;
      if (!route.body.empty()) req.set_header("Content-Type", "application/json");
      if (secret) req.set_header(std::string(kRunnerSecretHeader), *secret);
      auto res = bare.send(req);
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, 403);
      if (route.method != "HEAD") {
        EXPECT_EQ(res->body, refusal);
      }
    }
  }
  EXPECT_FALSE(probe_runner_health(runner.port, ""));
  EXPECT_FALSE(probe_runner_health(runner.port, near));
  EXPECT_TRUE(probe_runner_health(runner.port, runner.secret));

  // The refused loads never reached the worker; with the secret the runner serves.
  auto client = runner.client();
  auto status = client.Get("/admin/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_TRUE(nlohmann::json::parse(status->body)["load_error"].is_null()) << status->body;
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"service":"ardvex","status":"ok"})");

  ::kill(runner.child.pid(), SIGINT);
  EXPECT_EQ(runner.child.wait(), 0);
}

// The front reuses its connections to the runner, so the runner keeps a
// connection open after each answer, and still checks the secret on every
// request that arrives on it.
TEST(ServeRunnerProcess, KeepsConnectionsOpenAndChecksTheSecretOnEachRequest) {
  ardvex::testing::TempHome home;
  RunnerProcess runner;
  ASSERT_NE(runner.port, 0) << runner.first_line;
  auto connected = platform::tcp_connect_loopback(runner.port, std::chrono::seconds(5));
  ASSERT_TRUE(connected.has_value());
  platform::UniqueFd fd = std::move(*connected);
  struct Case {
    std::string path;
    bool with_secret;
    int status;
    bool stays_open;
  };
  const Case cases[] = {
      {"/health", true, 200, true},
      {"/admin/sched", true, 200, true},
      {"/v1/models", true, 200, true},
      {"/health", false, 403, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // One exchange per connection object, as the relay does.
    UpstreamConnection connection(std::move(fd));
    httplib::Headers headers = {{"Host", "127.0.0.1"}};
    if (c.with_secret) headers.emplace(std::string(kRunnerSecretHeader), runner.secret);
    ASSERT_FALSE(connection.write(format_request_head("GET", c.path, headers)));
    auto head = connection.read_head();
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, c.status);
    connection.set_framing(*head, "GET");
    std::string piece;
    while (!connection.finished()) ASSERT_TRUE(connection.read_body_piece(piece));
    EXPECT_EQ(connection.reusable(), c.stays_open);
    fd = connection.release();
  }
  ::kill(runner.child.pid(), SIGINT);
  EXPECT_EQ(runner.child.wait(), 0);
}

TEST(ServeRunnerProcess, WillNotStartWithoutAUsableSecret) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const std::vector<std::optional<std::string>> secrets = {std::nullopt, "", "two words", "tab\there"};
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret ? "'" + *secret + "'" : "unset");
    const auto err = dir.path() / "runner.err";
    RunnerProcess runner({{kRunnerSecretEnv, secret}}, platform::StdStream::File, err);
    EXPECT_EQ(runner.port, 0) << runner.first_line;
    EXPECT_EQ(runner.child.wait(), 1);
    const std::string text = platform::read_whole_file(err).value_or("");
    EXPECT_NE(text.find(std::string(kRunnerSecretMissingText)), std::string::npos) << text;
  }
}

// The runner's model list and routes over a catalog and store in its HOME:
// only installed, ready, stand-alone catalog models are listed, and a
// request may name one by any of its names.
TEST(ServeRunnerProcess, ListsAndServesTheInstalledCatalogModels) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir parts;
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config).has_value());
  using ardvex::testing::LibraryModel;
  const auto chat_file = ardvex::testing::tiny_chat_model();
  const auto embed_file = ardvex::testing::test_models_dir() / "tiny-bert.gguf";
  std::vector<ardvex::testing::LibraryFile> aligner;
  for (const char* role : {"aligner-backbone", "aligner-mmproj", "aligner-head"}) {
    const auto file = parts.path() / (std::string(role) + ".bin");
    std::ofstream(file) << role;
    aligner.push_back({file, std::nullopt, std::string(role)});
  }
  const std::vector<LibraryModel> library = {
      {"tinylater", "v1", {}, models::Category::chat, {{chat_file}}, true, false, false},
      {"tinychat", "v1", {"Tiny-Chat"}, models::Category::chat, {{chat_file}}},
      {"tinydraft", "v1", {}, models::Category::chat, {{chat_file}}, false},
      {"tinyalign", "v1", {}, models::Category::asr, aligner, true, true},
      {"tinyembed", "v1", {}, models::Category::embed, {{embed_file}}},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // The hub of the model that is not installed yet.
  ardvex::testing::FakeHub hub;
  hub.add_repo("ardvex-tests/tinylater", {{chat_file.filename().string(), 0, 1, true, chat_file}});

  RunnerProcess runner({{"ARDVEX_HF_ENDPOINT", hub.hf_endpoint()},
                        {"ARDVEX_HF_MIRROR", hub.hf_mirror()},
                        {"ARDVEX_MODELSCOPE_API", hub.modelscope_api()}});
  ASSERT_NE(runner.port, 0) << runner.first_line;
  httplib::Client client = runner.client();

  auto list = client.Get("/v1/models");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  const auto body = nlohmann::json::parse(list->body);
  EXPECT_EQ(body["object"], "list");
  ASSERT_EQ(body["data"].size(), 2u) << list->body;
  const auto& chat = body["data"][0];
  const auto& embed = body["data"][1];
  EXPECT_EQ(chat, nlohmann::json::parse(fmt::format(
                      R"({{"category":"通用对话","context_window":4096,"id":"tinychat:v1","installed":true,)"
                      R"("min_mac_gb":8,"object":"model","owned_by":"ardvex","params":"0.01B","ready":true,)"
                      R"("size_bytes":{},"tasks":["chat"]}})",
                      std::filesystem::file_size(chat_file))));
  EXPECT_EQ(embed, nlohmann::json::parse(fmt::format(
                       R"({{"category":"嵌入检索","id":"tinyembed:v1","installed":true,"min_mac_gb":8,)"
                       R"("object":"model","owned_by":"ardvex","params":"0.01B","ready":true,)"
                       R"("size_bytes":{},"tasks":["embed"]}})",
                       std::filesystem::file_size(embed_file))));

  const auto abilities = nlohmann::json::parse(client.Get("/v1/abilities")->body);
  std::map<std::string, nlohmann::json> chosen;
  for (const auto& a : abilities["abilities"]) chosen[a["ability"].get<std::string>()] = a["model"];
  EXPECT_EQ(chosen["chat"], "tinychat:v1");
  EXPECT_EQ(chosen["embed"], "tinyembed:v1");
  EXPECT_TRUE(chosen["asr"].is_null());  // the companion is no speech model of its own

  struct Case {
    std::string path;
    std::string model;
    int status;
    std::string answered_as;  // the answer's model, or a text the error contains
  };
  const Case cases[] = {
      {"/v1/chat/completions", "tiny-chat", 200, "tinychat:v1"},
      {"/v1/chat/completions", "TINYCHAT:V1", 200, "tinychat:v1"},
      {"/v1/embeddings", "tinyembed:v1", 200, "tinyembed:v1"},
      // Unknown names fall back to the installed default of the task.
      {"/v1/chat/completions", "no-such-model", 200, "tinychat:v1"},
      // Ready but not installed: downloaded from its hub, then answered.
      {"/v1/chat/completions", "tinylater:v1", 200, "tinylater:v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.model);
    nlohmann::json request = {{"model", c.model}};
    if (c.path == "/v1/embeddings") {
      request["input"] = "hello";
    } else {
      request["messages"] = {{{"role", "user"}, {"content", "hi"}}};
      request["max_tokens"] = 3;
    }
    auto res = client.Post(c.path, request.dump(), "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    const auto answer = nlohmann::json::parse(res->body);
    if (c.status == 200) {
      EXPECT_EQ(answer["model"], c.answered_as);
    } else {
      EXPECT_NE(answer["error"]["message"].get<std::string>().find(c.answered_as), std::string::npos)
          << res->body;
    }
  }

  ::kill(runner.child.pid(), SIGINT);
  EXPECT_EQ(runner.child.wait(), 0);
}

TEST(ServeRunnerProcess, EndsWhenTheProcessThatStartedItEnds) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const auto pid_file = dir.path() / "runner.pid";
  const auto out_file = dir.path() / "runner.out";
  // A parent that starts a runner naming itself, reports the runner's pid and waits.
  ardvex::testing::ForkedChild parent([&](ardvex::testing::ChildSignals& signals) {
    platform::SpawnOptions options;
    options.program = testing::ardvex_program();
    options.args = {"__runner"};
    options.env[kParentPidEnv] = std::to_string(::getpid());
    options.env[kRunnerSecretEnv] = generate_runner_secret();
    options.stdout_mode = platform::StdStream::File;
    options.stdout_path = out_file;
    auto child = platform::ChildProcess::spawn(options);
    if (!child) return 1;
    std::ofstream(pid_file) << child->pid();
    signals.ready();
    signals.wait_for_release();
    return 0;
  });
  ASSERT_TRUE(parent.wait_ready());
  pid_t runner = 0;
  std::ifstream(pid_file) >> runner;
  ASSERT_GT(runner, 0);
  const auto gone = [runner] {
    std::ifstream stat("/proc/" + std::to_string(runner) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
  };
  // Ready means it is watching its parent.
  ASSERT_TRUE(testing::eventually([&] {
    return platform::read_whole_file(out_file).value_or("").find("ARDVEX_RUNNER_READY") != std::string::npos;
  }));
  EXPECT_FALSE(gone());
  parent.kill();
  parent.wait();
  EXPECT_TRUE(testing::eventually(gone, std::chrono::seconds(30)));
  if (!gone()) ::kill(runner, SIGKILL);
}

}  // namespace
}  // namespace ardvex::serve
