#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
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
