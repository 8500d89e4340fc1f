#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/runner_handle.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

// Starts `ardvex __runner` with piped stdout and reads its ready line.
struct RunnerProcess {
  platform::ChildProcess child;
  uint16_t port = 0;
  std::string first_line;

  explicit RunnerProcess(std::map<std::string, std::optional<std::string>> env = {}) {
    platform::SpawnOptions options;
    options.program = testing::ardvex_program();
    options.args = {"__runner"};
    options.env = std::move(env);
    // The runner ends with this test even if the test dies first.
    options.env.try_emplace(kParentPidEnv, std::to_string(::getpid()));
    options.stdout_mode = platform::StdStream::Pipe;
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
};

TEST(ServeRunnerProcess, AnnouncesItsPortAndServesItsWorker) {
  ardvex::testing::TempHome home;
  RunnerProcess runner;
  ASSERT_NE(runner.port, 0) << runner.first_line;
  EXPECT_TRUE(probe_runner_health(runner.port));

  httplib::Client client("127.0.0.1", runner.port);
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string answer;  // exact, or empty for any
  };
  const std::string three_mib(3 * 1024 * 1024, 'x');
  const Case cases[] = {
      {"GET", "/health", "", 200, R"({"service":"ardvex","status":"ok"})"},
      {"GET", "/admin/sched", "", 200, R"({"current":null,"loading":null,"queue_len":0,"running":true})"},
      {"POST", "/admin/sleep", "", 200, R"({"ok":true})"},
      {"POST", "/admin/load", R"({"model":"m"})", 400, ""},
      {"POST", "/v1/embeddings", three_mib, 413, ""},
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

  RunnerProcess runner;
  ASSERT_NE(runner.port, 0) << runner.first_line;
  httplib::Client client("127.0.0.1", runner.port);
  client.set_read_timeout(std::chrono::seconds(300));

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
      // Ready but not installed: nothing is fetched.
      {"/v1/chat/completions", "tinylater:v1", 500, "tinylater-v1 尚未安装，而这一版 ardvex 不提供下载"},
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
