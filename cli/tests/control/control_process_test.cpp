// The control subcommands as real `ardvex` processes in their own HOME,
// against nothing, against a stale pid file, and against a real
// `ardvex serve` with the tiny test model.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "../child_process.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/endpoint.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/health_probe.hpp"
#include "serve/pidfile.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

std::optional<std::filesystem::path> program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Until the server listens; false when it ended first or a minute passed.
bool wait_until_accepting(uint16_t port, platform::ChildProcess& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_accepts_connections(port)) return true;
    auto ended = server.try_wait();
    if (!ended || ended->has_value()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

using testing::ardvex_program;
using testing::DeadPort;
using testing::ServeProcess;

class ServeControlProcess : public ::testing::Test {
 protected:
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) {
    return ardvex::testing::run_child(ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  void set_serve_port(uint16_t port) {
    Config config = default_config();
    config.serve_port = port;
    ASSERT_TRUE(save_config(config));
  }
  // A server started by a command under test outlives it: end it here.
  ~ServeControlProcess() override {
    if (auto info = read_pidinfo_at(home_.data_root())) {
      if (info->pid > 1 && info->pid != static_cast<uint32_t>(::getpid())) {
        ardvex({"serve", "stop"});
        if (probe_serve_port_control(info->port)) ::kill(static_cast<pid_t>(info->pid), SIGKILL);
      }
    }
  }
  ardvex::testing::TempHome home_;
};

TEST_F(ServeControlProcess, WithoutServerEverySubcommandSaysSo) {
  DeadPort dead;
  set_serve_port(dead.port());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string not_running = "Error: 引擎未运行（先 `ardvex serve`）\n";
  const Case cases[] = {
      {{"serve", "stop"}, 0, "引擎未运行。\n", ""},
      {{"serve", "status"}, 0, "○ 未运行\n", ""},
      {{"serve", "status", "--json"},
       0,
       R"({"degraded":false,"load_error":null,"loaded":null,"on_cpu":null,"port":null,"running":false})"
       "\n",
       ""},
      {{"serve", "sched"}, 0, "○ 未运行\n", ""},
      {{"serve", "sched", "--json"},
       0,
       R"({"current":null,"loading":null,"queue_len":null,"running":false})"
       "\n",
       ""},
      {{"serve", "sleep"}, 1, "", not_running},
      {{"serve", "load", "qwen"}, 1, "", not_running},
  };
  for (const Case& c : cases) {
    const auto result = ardvex(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[1] << " " << result.err;
    EXPECT_EQ(result.out, c.out) << c.args[1];
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
    }
  }
}

TEST_F(ServeControlProcess, StopRemovesTheFileOfAServerThatIsGone) {
  DeadPort dead;
  set_serve_port(dead.port());
  std::filesystem::create_directories(home_.data_root());
  std::ofstream(pidfile_path(home_.data_root())) << serialize_pidinfo(PidInfo{999999, dead.port(), "ab", 7});
  const auto status = ardvex({"serve", "status", "--json"});
  EXPECT_EQ(
      status.out,
      R"({"backend":null,"degraded":false,"load_error":null,"loaded":null,"loading":null,"on_cpu":null,"port":null,"running":false})"
      "\n");
  const auto stop = ardvex({"serve", "stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "引擎未响应（可能已停止）。\n");
  EXPECT_FALSE(std::filesystem::exists(pidfile_path(home_.data_root())));
}

// Until the server's pid file exists (it is written before the runner
// starts, with port 0 for a `--port 0` start); false when the server ended
// first or a minute passed.
bool wait_until_pidfile(const std::filesystem::path& root, platform::ChildProcess& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(pidfile_path(root))) return true;
    auto ended = server.try_wait();
    if (!ended || ended->has_value()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The exit status of the server, or none when it still runs after a minute.
std::optional<int> wait_for_exit(platform::ChildProcess& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto ended = server.try_wait();
    if (!ended) return std::nullopt;
    if (ended->has_value()) return **ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// A stop or a second start made while a server is still starting (its pid
// file written, its port not bound yet) meets that server: the stop ends it
// instead of dropping its pid file and leaving it running unseen, and the
// refused start names the port it binds, not the 0 it was started with.
TEST_F(ServeControlProcess, AServerStillStartingIsStoppedAndNamedByItsPort) {
  DeadPort dead;
  set_serve_port(dead.port());
  {
    ServeProcess starting(home_.path(), 0);
    ASSERT_TRUE(wait_until_pidfile(home_.data_root(), starting.child())) << starting.stderr_text();
    const auto stop = ardvex({"serve", "stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "✓ 引擎已停止\n");
    EXPECT_EQ(wait_for_exit(starting.child()), std::optional<int>(0)) << starting.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(pidfile_path(home_.data_root())));
  }

  ServeProcess first(home_.path(), 0);
  ASSERT_TRUE(wait_until_pidfile(home_.data_root(), first.child())) << first.stderr_text();
  const auto second = ardvex({"serve", "--port", "0"});
  EXPECT_EQ(second.status, 1) << second.err;
  ASSERT_TRUE(first.wait_serving()) << first.stderr_text();
  EXPECT_NE(second.err.find(fmt::format("引擎已在运行（端口 {}）", first.port())), std::string::npos)
      << second.err;
  EXPECT_EQ(ardvex({"serve", "stop"}).out, "✓ 引擎已停止\n");
  EXPECT_EQ(wait_for_exit(first.child()), std::optional<int>(0)) << first.stderr_text();
}

// A server killed outright leaves its pid file and endpoint behind; the
// stop that finds it gone takes both away, so other applications are not
// sent to a port where nothing listens.
TEST_F(ServeControlProcess, StopAfterTheServerWasKilledTakesItsEndpointToo) {
  DeadPort dead;
  set_serve_port(dead.port());
  ServeProcess killed(home_.path(), 0);
  ASSERT_TRUE(killed.wait_serving()) << killed.stderr_text();
  ASSERT_TRUE(std::filesystem::exists(home_.data_root() / "endpoint.json"));
  ::kill(killed.pid(), SIGKILL);
  killed.child().wait();

  const auto stop = ardvex({"serve", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "引擎未响应（可能已停止）。\n");
  EXPECT_FALSE(std::filesystem::exists(pidfile_path(home_.data_root())));
  EXPECT_FALSE(std::filesystem::exists(home_.data_root() / "endpoint.json"));
  const auto engine = ardvex({"--json", "engine", "status"});
  EXPECT_EQ(nlohmann::json::parse(engine.out)["endpoint"], nullptr) << engine.out;

  // An endpoint another server wrote is not the killed one's to take.
  std::filesystem::create_directories(home_.data_root());
  std::ofstream(pidfile_path(home_.data_root())) << serialize_pidinfo(PidInfo{999999, dead.port(), "ab", 7});
  ASSERT_TRUE(write_endpoint_file(dead.port(), "key", false, "default"));
  EXPECT_EQ(ardvex({"serve", "stop"}).out, "引擎未响应（可能已停止）。\n");
  EXPECT_TRUE(std::filesystem::exists(home_.data_root() / "endpoint.json"));
}

// The pid file of a front that holds its lock and has not bound its port yet
// (this test stands in for it) is that front's: a stop that gets no answer
// leaves it, so the front can still be found and stopped once it answers.
TEST_F(ServeControlProcess, StopKeepsThePidFileOfAFrontThatHoldsItsLock) {
  DeadPort dead;
  set_serve_port(dead.port());
  std::filesystem::create_directories(home_.data_root());
  auto lock = try_exclusive_file_lock(home_.data_root() / "serve.pid.lock", "held by the test");
  ASSERT_TRUE(lock);
  std::ofstream(pidfile_path(home_.data_root()))
      << serialize_pidinfo(PidInfo{static_cast<uint32_t>(::getpid()), 0, std::string(32, 'c'), 7});

  const auto stop = ardvex::testing::run_child(ardvex_program(), {"serve", "stop"},
                                               {{"HOME", home_.path().string()},
                                                {"ARDVEX_PARENT_PID", std::nullopt},
                                                {"ARDVEX_SERVE_TIME_SCALE", "0.02"}});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_TRUE(std::filesystem::exists(pidfile_path(home_.data_root())));
}

TEST_F(ServeControlProcess, StatusLoadSleepAndStopDriveARealServer) {
  // Once the server is gone, the profile's own port is what status looks at.
  DeadPort dead;
  set_serve_port(dead.port());
  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const uint16_t port = serve.port();
  const std::string model = ardvex::testing::tiny_chat_model().string();

  const auto status_json = [&] {
    const auto result = ardvex({"serve", "status", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.back(), '\n');
    return nlohmann::json::parse(result.out);
  };

  nlohmann::json status = status_json();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["port"], port);
  EXPECT_EQ(status["loaded"], nullptr);
  EXPECT_EQ(status["degraded"], false);
  // Before any model, the engine already says where one will run.
  const nlohmann::json on_cpu_before_a_model = status["on_cpu"];
  EXPECT_EQ(ardvex({"serve", "status"}).out, fmt::format("● 运行中 · 端口 {} · 休眠（未载入模型）\n", port));

  const auto load = ardvex({"serve", "load", model});
  if (load.err.find("推理线程不可用") != std::string::npos) {
    ardvex({"serve", "stop"});
    GTEST_SKIP() << "this build's runner has no inference worker yet";
  }
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.out, "✓ 已切换当前模型 → tiny-qwen2.gguf\n");
  status = status_json();
  EXPECT_EQ(status["loaded"], "tiny-qwen2.gguf");
  EXPECT_EQ(status["on_cpu"].is_boolean(), true);
  EXPECT_EQ(status["on_cpu"], on_cpu_before_a_model);
  EXPECT_EQ(status["load_error"], nullptr);

  const auto sched = ardvex({"serve", "sched", "--json"});
  EXPECT_EQ(nlohmann::json::parse(sched.out)["running"], true);

  const auto missing = ardvex({"serve", "load", "/nonexistent/dir/missing.gguf"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Error: "), std::string::npos) << missing.err;
  // A name that is not UTF-8 cannot go into the request: a plain error, not an abort.
  const auto not_text = ardvex({"serve", "load", "/tmp/\xff\xfe.gguf"});
  EXPECT_EQ(not_text.status, 1) << not_text.err;
  EXPECT_EQ(not_text.err, "Error: 模型名不是有效的 UTF-8 文本，无法交给引擎加载\n");
  EXPECT_EQ(status_json()["loaded"], "tiny-qwen2.gguf") << "the loaded model stays";

  const auto sleep = ardvex({"serve", "sleep"});
  EXPECT_EQ(sleep.status, 0) << sleep.err;
  EXPECT_EQ(sleep.out, "✓ 已休眠：已释放模型内存，引擎仍在运行（下次请求自动重载）\n");
  EXPECT_EQ(status_json()["loaded"], nullptr);

  const auto stop = ardvex({"serve", "stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "✓ 引擎已停止\n");
  EXPECT_TRUE(wait_until_front_ended_at(home_.data_root(), std::chrono::seconds(0)))
      << "a start right after the stop must not find the old front";
  EXPECT_EQ(serve.child().wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(pidfile_path(home_.data_root())));
  EXPECT_FALSE(probe_serve_port_control(port));
  EXPECT_EQ(ardvex({"serve", "status"}).out, "○ 未运行\n");
}

// Another profile's engine, or any other program, on this profile's port:
// without a live pid file of this data root it is named as another program
// holding the port, never stopped, and never blocks what needs this profile's
// engine to be down.
TEST_F(ServeControlProcess, AListenerOnThePortIsAnotherProgramWithoutOurPidFile) {
  const uint16_t port = testing::unused_port();
  ASSERT_NE(port, 0);
  ardvex::testing::TempDir other_home("ardvex-other-home");
  ServeProcess other_engine(other_home.path(), port);
  ASSERT_TRUE(other_engine.wait_serving()) << other_engine.stderr_text();
  testing::ServerThread unrelated([](httplib::Server& s) {
    s.Get("/",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("<html/>", "text/html"); });
  });
  const uint16_t listeners[] = {port, unrelated.port()};
  for (const uint16_t taken : listeners) {
    SCOPED_TRACE(taken);
    set_serve_port(taken);
    const std::string held = fmt::format(
        "端口 {} 被另一个程序占用（不是当前 profile 的 ardvex 引擎）；请关闭该程序，或用 `ardvex config` 改 "
        "serve_port 后重试",
        taken);

    const auto status = ardvex({"serve", "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, fmt::format("○ 未运行 · 端口 {} 被另一个程序占用\n", taken));
    const auto status_json = ardvex({"serve", "status", "--json"});
    const nlohmann::json status_doc = nlohmann::json::parse(status_json.out);
    EXPECT_EQ(status_doc["running"], false) << status_json.out;
    EXPECT_EQ(status_doc["port"], nullptr) << status_json.out;
    EXPECT_EQ(status_doc["port_held_elsewhere"], taken) << status_json.out;

    const auto stop = ardvex({"serve", "stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "引擎未运行。\n");
    EXPECT_EQ(stop.err, "");
    EXPECT_EQ(ardvex({"serve", "load", "qwen"}).err, "Error: " + held + "\n");

    const std::filesystem::path models = home_.path() / ("models-" + std::to_string(taken));
    const auto moved = ardvex({"config", "set", "--migrate", "-y", "--", "models-dir", models.string()});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(load_config()->models_dir, models.string());
  }
  EXPECT_TRUE(probe_serve_port_control(port)) << "the other profile's engine was left alone";
  const auto ended = other_engine.child().try_wait();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->has_value()) << "the other profile's engine still runs";

  ASSERT_EQ(ardvex({"config", "profile", "new", "other"}).status, 0);
  const auto switched = ardvex({"config", "profile", "use", "other"});
  EXPECT_EQ(switched.status, 0) << switched.err;
  EXPECT_EQ(switched.out, "✓ 已切换到 profile other\n");
}

// A model file whose name is not UTF-8: status still answers, in both
// forms, naming the file with its stray byte escaped.
TEST_F(ServeControlProcess, StatusNamesAModelFileWhoseNameIsNotUtf8) {
  DeadPort dead;
  set_serve_port(dead.port());
  const std::filesystem::path odd = home_.path() / "tiny\xff.gguf";
  std::filesystem::copy_file(ardvex::testing::tiny_chat_model(), odd);
  ServeProcess serve(home_.path(), 0, odd.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const std::string shown = "tiny\\xff.gguf";
  nlohmann::json status;
  ASSERT_TRUE(testing::eventually([&] {
    const auto result = ardvex({"serve", "status", "--json"});
    status = nlohmann::json::parse(result.out, nullptr, false);
    return result.status == 0 && status.is_object() && status["loaded"].is_string();
  })) << serve.stderr_text();
  EXPECT_EQ(status["loaded"], shown);
  const auto text = ardvex({"serve", "status"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("已载入 " + shown), std::string::npos) << text.out;
  const auto sched = ardvex({"serve", "sched", "--json"});
  EXPECT_EQ(sched.status, 0) << sched.err;
  EXPECT_FALSE(nlohmann::json::parse(sched.out, nullptr, false).is_discarded()) << sched.out;
}

// An ordinary web server on this profile's port, no pid file: the stop has
// nothing of ours to end, says so and succeeds, and sends the server
// nothing; the commands that need the engine still name the port as held.
TEST_F(ServeControlProcess, StopBesideAnotherProgramOnThePortSaysNotRunning) {
  const std::optional<std::filesystem::path> python = program_on_path("python3");
  if (!python) GTEST_SKIP() << "python3 is not on PATH";
  const uint16_t port = testing::unused_port();
  ASSERT_NE(port, 0);
  const std::filesystem::path log = home_.path() / "http-server.log";
  platform::SpawnOptions options;
  options.program = *python;
  options.args = {"-u",     "-m",        "http.server", std::to_string(port),
                  "--bind", "127.0.0.1", "--directory", home_.path().string()};
  options.stdout_mode = platform::StdStream::File;
  options.stdout_path = home_.path() / "http-server.out";
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = log;
  auto server = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_TRUE(wait_until_accepting(port, *server)) << read_text(log);
  set_serve_port(port);

  const auto stop = ardvex({"serve", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "引擎未运行。\n");
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(read_text(log), "") << "the stop sent the other program something";

  const std::string held = fmt::format(
      "Error: 端口 {} 被另一个程序占用（不是当前 profile 的 ardvex 引擎）；请关闭该程序，或用 `ardvex "
      "config` 改 "
      "serve_port 后重试\n",
      port);
  EXPECT_EQ(ardvex({"serve", "status"}).out, fmt::format("○ 未运行 · 端口 {} 被另一个程序占用\n", port));
  const auto sleep = ardvex({"serve", "sleep"});
  EXPECT_EQ(sleep.status, 1);
  EXPECT_EQ(sleep.err, held);
  const auto load = ardvex({"serve", "load", "qwen"});
  EXPECT_EQ(load.status, 1);
  EXPECT_EQ(load.err, held);

  EXPECT_TRUE(port_accepts_connections(port));
  const auto ended = server->try_wait();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->has_value()) << "the other program still runs";
  EXPECT_EQ(read_text(log).find("/admin/"), std::string::npos) << read_text(log);
  EXPECT_FALSE(std::filesystem::exists(pidfile_path(home_.data_root())));
}

// A pid file left by a front that is gone, whose port another profile's
// engine holds now: the lock beside the file says the file is stale, so
// nothing runs here, the other engine is named as another program and is
// neither asked nor stopped.
TEST_F(ServeControlProcess, AStaleFileWhosePortAnotherEngineHoldsReadsAsNotRunning) {
  const uint16_t port = testing::unused_port();
  ASSERT_NE(port, 0);
  DeadPort dead;
  set_serve_port(dead.port());
  ardvex::testing::TempDir other_home("ardvex-other-home");
  ServeProcess other_engine(other_home.path(), port);
  ASSERT_TRUE(other_engine.wait_serving()) << other_engine.stderr_text();
  std::filesystem::create_directories(home_.data_root());
  // The pid of a process that runs (this test), which holds no lock there.
  std::ofstream(pidfile_path(home_.data_root()))
      << serialize_pidinfo(PidInfo{static_cast<uint32_t>(::getpid()), port, std::string(32, 'e'), 7});

  const auto status = ardvex({"serve", "status", "--json"});
  const nlohmann::json doc = nlohmann::json::parse(status.out);
  EXPECT_EQ(doc["running"], false) << status.out;
  EXPECT_EQ(doc["port"], nullptr) << status.out;
  EXPECT_EQ(doc["port_held_elsewhere"], port) << status.out;
  EXPECT_EQ(ardvex({"serve", "status"}).out, fmt::format("○ 未运行 · 端口 {} 被另一个程序占用\n", port));
  const auto sched = ardvex({"serve", "sched", "--json"});
  EXPECT_EQ(nlohmann::json::parse(sched.out)["running"], false) << sched.out;
  const auto load = ardvex({"serve", "load", "qwen"});
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.err.find(fmt::format("端口 {} 被另一个程序占用", port)), std::string::npos) << load.err;

  const auto stop = ardvex({"serve", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "引擎未响应（可能已停止）。\n");
  EXPECT_FALSE(std::filesystem::exists(pidfile_path(home_.data_root())));
  EXPECT_EQ(other_engine.stderr_text().find("/admin/"), std::string::npos) << other_engine.stderr_text();
  EXPECT_TRUE(probe_serve_port_control(port)) << "the other profile's engine still answers";
}

TEST_F(ServeControlProcess, RestartReportsOnlyTheNewServer) {
  // The restart binds the same port again: keep it where no parallel test's
  // port-0 server can take it in between.
  const uint16_t port = testing::unused_port();
  ASSERT_NE(port, 0);
  ServeProcess first(home_.path(), port);
  ASSERT_TRUE(first.wait_serving()) << first.stderr_text();
  const PidInfo old = first.info();
  set_serve_port(old.port);

  const auto restart = ardvex({"serve", "restart"});
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_EQ(restart.out, fmt::format("✓ 引擎已停止\n✓ 引擎已重启（端口 {}）\n", old.port));
  EXPECT_EQ(first.child().wait(), 0);
  const auto now = read_pidinfo_at(home_.data_root());
  ASSERT_TRUE(now);
  EXPECT_NE(now->pid, old.pid);
  EXPECT_NE(now->token, old.token);
  EXPECT_EQ(now->port, old.port);
  EXPECT_TRUE(probe_serve_port_control(old.port));

  EXPECT_EQ(ardvex({"serve", "stop"}).out, "✓ 引擎已停止\n");
  EXPECT_TRUE(wait_until_front_ended_at(home_.data_root(), std::chrono::seconds(0)));
  EXPECT_FALSE(probe_serve_port_control(old.port));
}

TEST_F(ServeControlProcess, RestartWithNothingRunningStartsOnTheConfiguredPort) {
  const uint16_t port = testing::unused_port();
  ASSERT_NE(port, 0);
  set_serve_port(port);
  const auto restart = ardvex({"serve", "restart"});
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_EQ(restart.out, fmt::format("引擎未运行。\n✓ 引擎已重启（端口 {}）\n", port));
  EXPECT_TRUE(probe_serve_port_control(port));
}

// A file named .gguf that lacks the GGUF magic is refused with the text
// `import add` and `probe` give, by every command that would load it,
// before the engine sees it and reports a load failure.
TEST_F(ServeControlProcess, AGgufNamedFileWithoutTheMagicIsRefusedEverywhere) {
  const std::filesystem::path fake = home_.path() / "fake.gguf";
  std::ofstream(fake) << "this is no model, only text with a .gguf name\n";
  const std::string refusal = "不是有效的 GGUF 文件（可能损坏或不完整）：" + fake.string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", fake.string(), "hi"}, {"bench", fake.string()}}) {
    SCOPED_TRACE(args.front());
    const auto result = ardvex(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(refusal), std::string::npos) << result.err;
  }

  ServeProcess serve(home_.path(), 0, fake.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  EXPECT_TRUE(testing::eventually([&] {
    const auto status = nlohmann::json::parse(ardvex({"serve", "status", "--json"}).out);
    return status["load_error"].is_object() &&
           status["load_error"].value("error", "").find(refusal) != std::string::npos;
  })) << ardvex({"serve", "status", "--json"}).out;
  const auto load = ardvex({"serve", "load", fake.string()});
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.err.find(refusal), std::string::npos) << load.err;
}

}  // namespace
}  // namespace ardvex::serve
